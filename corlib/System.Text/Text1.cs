// StringBuilder beyond appending strings: formats, numbers, and edits in the middle.
namespace System.Text
{
    public sealed partial class StringBuilder
    {
        public StringBuilder Append(double value)
        {
            return Append(value.ToString());
        }

        public StringBuilder Append(char value, int repeatCount)
        {
            if (repeatCount < 0)
                throw new ArgumentOutOfRangeException("repeatCount", "Count cannot be less than zero.");
            for (int i = 0; i < repeatCount; i++)
                Append(value);
            return this;
        }

        public StringBuilder Append(string value, int startIndex, int count)
        {
            if (value == null) {
                if (startIndex != 0 || count != 0)
                    throw new ArgumentNullException("value");
                return this;
            }
            return Append(value.Substring(startIndex, count));
        }

        public StringBuilder Append(char[] value)
        {
            if (value != null)
                Append(new string(value));
            return this;
        }

        public StringBuilder AppendFormat(string format, object arg0)
        {
            return AppendFormat(format, new object[] { arg0 });
        }

        public StringBuilder AppendFormat(string format, object arg0, object arg1)
        {
            return AppendFormat(format, new object[] { arg0, arg1 });
        }

        public StringBuilder AppendFormat(string format, params object[] args)
        {
            if (format == null)
                throw new ArgumentNullException("format");
            if (args == null)
                throw new ArgumentNullException("args");
            Formatter.AppendFormat(this, null, format, args);
            return this;
        }

        public StringBuilder AppendFormat(IFormatProvider provider, string format, params object[] args)
        {
            if (format == null)
                throw new ArgumentNullException("format");
            if (args == null)
                throw new ArgumentNullException("args");
            Formatter.AppendFormat(this, provider, format, args);
            return this;
        }

        // Edits in the middle rebuild the text: rare enough in the library's use.
        private StringBuilder Reset(string text)
        {
            Clear();
            return Append(text);
        }

        public StringBuilder Insert(int index, string value)
        {
            string s = ToString();
            if (index < 0 || index > s.Length)
                throw new ArgumentOutOfRangeException("index", "Index was out of range.");
            return Reset(s.Insert(index, value == null ? "" : value));
        }

        public StringBuilder Insert(int index, char value)
        {
            return Insert(index, value.ToString());
        }

        public StringBuilder Remove(int startIndex, int length)
        {
            string s = ToString();
            if (startIndex < 0 || length < 0 || startIndex > s.Length - length)
                throw new ArgumentOutOfRangeException("startIndex", "Index was out of range.");
            return Reset(s.Remove(startIndex, length));
        }

        public StringBuilder Replace(string oldValue, string newValue)
        {
            return Reset(ToString().Replace(oldValue, newValue));
        }

        public StringBuilder Replace(char oldChar, char newChar)
        {
            return Reset(ToString().Replace(oldChar, newChar));
        }
    }
}
