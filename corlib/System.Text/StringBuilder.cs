// StringBuilder, whose fields the marshalling code reads: appending, formats, numbers, and
// edits in the middle.
using System.Runtime.InteropServices;

namespace System.Text
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class StringBuilder
    {
        // The buffer is a string whose length is the capacity; characters past _length are unused.
        private int _length;
        private string _str;
        private string _cached_str;
        private int _maxCapacity;

        private const int DefaultCapacity = 16;

        public StringBuilder() : this(DefaultCapacity)
        {
        }

        public StringBuilder(int capacity)
        {
            if (capacity < 0)
                throw new ArgumentOutOfRangeException("capacity", "Cannot be negative.");
            _maxCapacity = int.MaxValue;
            _str = string.InternalAllocateStr(capacity == 0 ? DefaultCapacity : capacity);
        }

        public StringBuilder(string value) : this(value == null ? DefaultCapacity : value.Length)
        {
            if (value != null)
                Append(value);
        }

        public int Length
        {
            get { return _length; }
            set {
                if (value < 0 || value > _maxCapacity)
                    throw new ArgumentOutOfRangeException("value");
                if (value > _length) {
                    EnsureCapacity(value);
                    for (int i = _length; i < value; i++)
                        _str.InternalSetChar(i, '\0');
                }
                _length = value;
                _cached_str = null;
            }
        }

        public int Capacity
        {
            get { return _str.Length; }
        }

        public int MaxCapacity
        {
            get { return _maxCapacity; }
        }

        public char this[int index]
        {
            get {
                if (index < 0 || index >= _length)
                    throw new IndexOutOfRangeException();
                return _str[index];
            }
            set {
                if (index < 0 || index >= _length)
                    throw new IndexOutOfRangeException();
                _str.InternalSetChar(index, value);
                _cached_str = null;
            }
        }

        public int EnsureCapacity(int capacity)
        {
            if (capacity < 0)
                throw new ArgumentOutOfRangeException("capacity", "Cannot be negative.");
            if (capacity > _str.Length) {
                int newCapacity = _str.Length * 2;
                if (newCapacity < capacity)
                    newCapacity = capacity;
                string buf = string.InternalAllocateStr(newCapacity);
                for (int i = 0; i < _length; i++)
                    buf.InternalSetChar(i, _str[i]);
                _str = buf;
            }
            return _str.Length;
        }

        public StringBuilder Append(string value)
        {
            if (value == null || value.Length == 0)
                return this;
            int needed = _length + value.Length;
            if (needed < 0 || needed > _maxCapacity)
                throw new ArgumentOutOfRangeException("value", "The resulting length exceeds the maximum capacity.");
            if (needed > _str.Length)
                EnsureCapacity(needed);
            unsafe {
                fixed (char* dest = _str, src = value)
                    String.CharCopy(dest + _length, src, value.Length);
            }
            _length = needed;
            _cached_str = null;
            return this;
        }

        public StringBuilder Append(char value)
        {
            if (_length == _maxCapacity)
                throw new ArgumentOutOfRangeException("value", "The resulting length exceeds the maximum capacity.");
            if (_length == _str.Length)
                EnsureCapacity(_length + 1);
            _str.InternalSetChar(_length, value);
            _length++;
            _cached_str = null;
            return this;
        }

        public StringBuilder Append(object value)
        {
            return value == null ? this : Append(value.ToString());
        }

        // A number that is not negative is its digits in any culture: written in place, with no
        // string made for it. A negative one takes the culture's sign through ToString.
        public StringBuilder Append(int value)
        {
            if (value < 0)
                return Append(value.ToString());
            int digits = 1;
            for (int v = value; v >= 10; v /= 10)
                digits++;
            int needed = _length + digits;
            if (needed < 0 || needed > _maxCapacity)
                throw new ArgumentOutOfRangeException("value", "The resulting length exceeds the maximum capacity.");
            if (needed > _str.Length)
                EnsureCapacity(needed);
            string buf = _str;
            for (int i = needed - 1; i >= _length; i--) {
                buf.InternalSetChar(i, (char)('0' + value % 10));
                value /= 10;
            }
            _length = needed;
            _cached_str = null;
            return this;
        }

        public StringBuilder Append(long value)
        {
            return Append(value.ToString());
        }

        public StringBuilder Append(bool value)
        {
            return Append(value.ToString());
        }

        public StringBuilder AppendLine()
        {
            return Append(Environment.NewLine);
        }

        public StringBuilder AppendLine(string value)
        {
            return Append(value).Append(Environment.NewLine);
        }

        public StringBuilder Clear()
        {
            Length = 0;
            return this;
        }

        public override string ToString()
        {
            if (_cached_str == null)
                _cached_str = _str.Substring(0, _length);
            return _cached_str;
        }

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
