// StringBuilder (whose fields the marshalling code reads) and the UTF-8 encoding.
using System.Runtime.InteropServices;

namespace System.Text
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class StringBuilder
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
            EnsureCapacity(needed);
            for (int i = 0; i < value.Length; i++)
                _str.InternalSetChar(_length + i, value[i]);
            _length = needed;
            _cached_str = null;
            return this;
        }

        public StringBuilder Append(char value)
        {
            if (_length == _maxCapacity)
                throw new ArgumentOutOfRangeException("value", "The resulting length exceeds the maximum capacity.");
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

        public StringBuilder Append(int value)
        {
            return Append(value.ToString());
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
    }

    [Serializable]
    public abstract partial class Encoding
    {
        private static Encoding utf8;

        protected Encoding()
        {
        }

        public static Encoding UTF8
        {
            get {
                if (utf8 == null)
                    utf8 = new UTF8Encoding();
                return utf8;
            }
        }

        public abstract int GetByteCount(char[] chars, int index, int count);

        public abstract int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex);

        public abstract int GetCharCount(byte[] bytes, int index, int count);

        public abstract int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex);

        public virtual byte[] GetBytes(string s)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            char[] chars = s.ToCharArray();
            byte[] bytes = new byte[GetByteCount(chars, 0, chars.Length)];
            GetBytes(chars, 0, chars.Length, bytes, 0);
            return bytes;
        }

        public virtual string GetString(byte[] bytes)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            return GetString(bytes, 0, bytes.Length);
        }

        public virtual string GetString(byte[] bytes, int index, int count)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            if (index < 0 || count < 0 || index > bytes.Length - count)
                throw new ArgumentOutOfRangeException("index");
            char[] chars = new char[GetCharCount(bytes, index, count)];
            int n = GetChars(bytes, index, count, chars, 0);
            return new string(chars, 0, n);
        }
    }

    // UTF-8 without a byte-order mark. Unpaired surrogates and malformed input become U+FFFD.
    [Serializable]
    public class UTF8Encoding : Encoding
    {
        public UTF8Encoding()
        {
        }

        private static void CheckRange(int arrayLength, int index, int count)
        {
            if (index < 0 || count < 0 || index > arrayLength - count)
                throw new ArgumentOutOfRangeException("index");
        }

        // Counts the bytes when `bytes` is null, writes them otherwise.
        private static int Encode(char[] chars, int index, int count, byte[] bytes, int byteIndex)
        {
            int pos = byteIndex;
            int end = index + count;
            for (int i = index; i < end; i++) {
                int c = chars[i];
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
                    i++;
                } else if (c >= 0xD800 && c <= 0xDFFF) {
                    c = 0xFFFD;
                }
                if (c < 0x80) {
                    if (bytes != null)
                        bytes[pos] = (byte)c;
                    pos += 1;
                } else if (c < 0x800) {
                    if (bytes != null) {
                        bytes[pos] = (byte)(0xC0 | (c >> 6));
                        bytes[pos + 1] = (byte)(0x80 | (c & 0x3F));
                    }
                    pos += 2;
                } else if (c < 0x10000) {
                    if (bytes != null) {
                        bytes[pos] = (byte)(0xE0 | (c >> 12));
                        bytes[pos + 1] = (byte)(0x80 | ((c >> 6) & 0x3F));
                        bytes[pos + 2] = (byte)(0x80 | (c & 0x3F));
                    }
                    pos += 3;
                } else {
                    if (bytes != null) {
                        bytes[pos] = (byte)(0xF0 | (c >> 18));
                        bytes[pos + 1] = (byte)(0x80 | ((c >> 12) & 0x3F));
                        bytes[pos + 2] = (byte)(0x80 | ((c >> 6) & 0x3F));
                        bytes[pos + 3] = (byte)(0x80 | (c & 0x3F));
                    }
                    pos += 4;
                }
            }
            return pos - byteIndex;
        }

        private static int Decode(byte[] bytes, int index, int count, char[] chars, int charIndex)
        {
            int pos = charIndex;
            int end = index + count;
            int i = index;
            while (i < end) {
                int b = bytes[i];
                int need;
                int c;
                int min;
                if (b < 0x80) {
                    need = 0; c = b; min = 0;
                } else if ((b & 0xE0) == 0xC0) {
                    need = 1; c = b & 0x1F; min = 0x80;
                } else if ((b & 0xF0) == 0xE0) {
                    need = 2; c = b & 0x0F; min = 0x800;
                } else if ((b & 0xF8) == 0xF0) {
                    need = 3; c = b & 0x07; min = 0x10000;
                } else {
                    need = -1; c = 0xFFFD; min = 0;
                }
                i++;
                if (need > 0) {
                    int k = 0;
                    while (k < need && i < end && (bytes[i] & 0xC0) == 0x80) {
                        c = (c << 6) | (bytes[i] & 0x3F);
                        i++;
                        k++;
                    }
                    if (k < need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                        c = 0xFFFD;
                } else if (need < 0) {
                    c = 0xFFFD;
                }
                if (c >= 0x10000) {
                    if (chars != null) {
                        chars[pos] = (char)(0xD800 + ((c - 0x10000) >> 10));
                        chars[pos + 1] = (char)(0xDC00 + ((c - 0x10000) & 0x3FF));
                    }
                    pos += 2;
                } else {
                    if (chars != null)
                        chars[pos] = (char)c;
                    pos += 1;
                }
            }
            return pos - charIndex;
        }

        public override int GetByteCount(char[] chars, int index, int count)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckRange(chars.Length, index, count);
            return Encode(chars, index, count, null, 0);
        }

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex)
        {
            if (chars == null)
                throw new ArgumentNullException("chars");
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckRange(chars.Length, charIndex, charCount);
            int needed = Encode(chars, charIndex, charCount, null, 0);
            if (byteIndex < 0 || byteIndex > bytes.Length - needed)
                throw new ArgumentException("Insufficient space in the output array.", "bytes");
            return Encode(chars, charIndex, charCount, bytes, byteIndex);
        }

        public override int GetCharCount(byte[] bytes, int index, int count)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            CheckRange(bytes.Length, index, count);
            return Decode(bytes, index, count, null, 0);
        }

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            if (chars == null)
                throw new ArgumentNullException("chars");
            CheckRange(bytes.Length, byteIndex, byteCount);
            int needed = Decode(bytes, byteIndex, byteCount, null, 0);
            if (charIndex < 0 || charIndex > chars.Length - needed)
                throw new ArgumentException("Insufficient space in the output array.", "chars");
            return Decode(bytes, byteIndex, byteCount, chars, charIndex);
        }
    }
}
