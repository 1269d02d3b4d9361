// TextWriter: the character writer that Console.Out and Console.Error are. A subclass supplies
// Write(char) at least; every other member is built on it and may be overridden to write larger
// pieces at once.
using System.Text;

namespace System.IO
{
    [Serializable]
    public abstract class TextWriter : IDisposable
    {
        public static readonly TextWriter Null = new NullTextWriter();

        protected char[] CoreNewLine;

        protected TextWriter()
        {
            CoreNewLine = Environment.NewLine.ToCharArray();
        }

        public abstract Encoding Encoding { get; }

        // null restores the platform's line end.
        public virtual string NewLine
        {
            get { return new string(CoreNewLine); }
            set { CoreNewLine = (value == null ? Environment.NewLine : value).ToCharArray(); }
        }

        public virtual void Close()
        {
            Dispose(true);
        }

        public void Dispose()
        {
            Dispose(true);
        }

        protected virtual void Dispose(bool disposing)
        {
        }

        public virtual void Flush()
        {
        }

        public virtual void Write(char value)
        {
        }

        public virtual void Write(char[] buffer)
        {
            if (buffer != null)
                Write(buffer, 0, buffer.Length);
        }

        public virtual void Write(char[] buffer, int index, int count)
        {
            CheckBuffer(buffer, index, count);
            for (int i = 0; i < count; i++)
                Write(buffer[index + i]);
        }

        internal static void CheckBuffer(char[] buffer, int index, int count)
        {
            if (buffer == null)
                throw new ArgumentNullException("buffer");
            if (index < 0)
                throw new ArgumentOutOfRangeException("index", "Non-negative number required.");
            if (count < 0)
                throw new ArgumentOutOfRangeException("count", "Non-negative number required.");
            if (buffer.Length - index < count)
                throw new ArgumentException("Offset and length were out of bounds for the array or count is greater than the number of elements from index to the end of the source collection.");
        }

        public virtual void Write(string value)
        {
            if (value != null)
                Write(value.ToCharArray());
        }

        public virtual void Write(bool value) { Write(value.ToString()); }
        public virtual void Write(int value) { Write(value.ToString()); }
        public virtual void Write(uint value) { Write(value.ToString()); }
        public virtual void Write(long value) { Write(value.ToString()); }
        public virtual void Write(ulong value) { Write(value.ToString()); }
        public virtual void Write(float value) { Write(value.ToString()); }
        public virtual void Write(double value) { Write(value.ToString()); }
        public virtual void Write(decimal value) { Write(value.ToString()); }

        public virtual void Write(object value)
        {
            if (value != null)
                Write(value.ToString());
        }

        public virtual void Write(string format, object arg0) { Write(String.Format(format, arg0)); }
        public virtual void Write(string format, object arg0, object arg1) { Write(String.Format(format, arg0, arg1)); }
        public virtual void Write(string format, object arg0, object arg1, object arg2) { Write(String.Format(format, arg0, arg1, arg2)); }
        public virtual void Write(string format, params object[] arg) { Write(String.Format(format, arg)); }

        public virtual void WriteLine()
        {
            Write(CoreNewLine);
        }

        public virtual void WriteLine(string value)
        {
            Write(value);
            WriteLine();
        }

        public virtual void WriteLine(char value) { Write(value); WriteLine(); }
        public virtual void WriteLine(char[] buffer) { Write(buffer); WriteLine(); }
        public virtual void WriteLine(char[] buffer, int index, int count) { Write(buffer, index, count); WriteLine(); }
        public virtual void WriteLine(bool value) { WriteLine(value.ToString()); }
        public virtual void WriteLine(int value) { WriteLine(value.ToString()); }
        public virtual void WriteLine(uint value) { WriteLine(value.ToString()); }
        public virtual void WriteLine(long value) { WriteLine(value.ToString()); }
        public virtual void WriteLine(ulong value) { WriteLine(value.ToString()); }
        public virtual void WriteLine(float value) { WriteLine(value.ToString()); }
        public virtual void WriteLine(double value) { WriteLine(value.ToString()); }
        public virtual void WriteLine(decimal value) { WriteLine(value.ToString()); }

        public virtual void WriteLine(object value)
        {
            WriteLine(value == null ? null : value.ToString());
        }

        public virtual void WriteLine(string format, object arg0) { WriteLine(String.Format(format, arg0)); }
        public virtual void WriteLine(string format, object arg0, object arg1) { WriteLine(String.Format(format, arg0, arg1)); }
        public virtual void WriteLine(string format, object arg0, object arg1, object arg2) { WriteLine(String.Format(format, arg0, arg1, arg2)); }
        public virtual void WriteLine(string format, params object[] arg) { WriteLine(String.Format(format, arg)); }

        private sealed class NullTextWriter : TextWriter
        {
            public override Encoding Encoding
            {
                get { return Encoding.UTF8; }
            }

            public override void Write(string value)
            {
            }

            public override void Write(char[] buffer, int index, int count)
            {
            }

            public override void WriteLine(string value)
            {
            }
        }
    }
}
