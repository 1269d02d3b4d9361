// Strings: the length at offset 8 and the UTF-16 characters from offset 12 (after the object
// header), allocated by the runtime with room for a terminating zero.
using System.Collections;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class String : IComparable, IEnumerable
    {
        [NonSerialized] private int length;
        [NonSerialized] private char start_char;

        public static readonly string Empty = "";

        // Each constructor is redirected by the runtime to the CreateString method of the same
        // parameters below, which returns the new string.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern unsafe String(char* value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern unsafe String(char* value, int startIndex, int length);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern String(char c, int count);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern String(char[] value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern String(char[] value, int startIndex, int length);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern unsafe String(sbyte* value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern unsafe String(sbyte* value, int startIndex, int length);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern unsafe String(sbyte* value, int startIndex, int length, Encoding enc);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern string InternalAllocateStr(int length);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string InternalIntern(string str);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string InternalIsInterned(string str);

        private unsafe string CreateString(char* value)
        {
            if (value == null)
                return Empty;
            int n = 0;
            while (value[n] != '\0')
                n++;
            return CreateString(value, 0, n);
        }

        private unsafe string CreateString(char* value, int startIndex, int length)
        {
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Length cannot be less than zero.");
            if (startIndex < 0)
                throw new ArgumentOutOfRangeException("startIndex", "StartIndex cannot be less than zero.");
            if (length == 0)
                return Empty;
            if (value == null)
                throw new ArgumentNullException("value");
            string s = InternalAllocateStr(length);
            fixed (char* dest = s)
                CharCopy(dest, value + startIndex, length);
            return s;
        }

        private unsafe string CreateString(char c, int count)
        {
            if (count < 0)
                throw new ArgumentOutOfRangeException("count", "Count cannot be less than zero.");
            if (count == 0)
                return Empty;
            string s = InternalAllocateStr(count);
            fixed (char* dest = s) {
                for (int i = 0; i < count; i++)
                    dest[i] = c;
            }
            return s;
        }

        private unsafe string CreateString(char[] value)
        {
            if (value == null || value.Length == 0)
                return Empty;
            return CreateString(value, 0, value.Length);
        }

        private unsafe string CreateString(char[] value, int startIndex, int length)
        {
            if (value == null)
                throw new ArgumentNullException("value");
            if (startIndex < 0)
                throw new ArgumentOutOfRangeException("startIndex", "Cannot be negative.");
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Cannot be negative.");
            if (startIndex > value.Length - length)
                throw new ArgumentOutOfRangeException("startIndex", "Cannot be beyond the end of the array.");
            if (length == 0)
                return Empty;
            string s = InternalAllocateStr(length);
            fixed (char* dest = s, src = value)
                CharCopy(dest, src + startIndex, length);
            return s;
        }

        private unsafe string CreateString(sbyte* value)
        {
            if (value == null)
                return Empty;
            int n = 0;
            while (value[n] != 0)
                n++;
            return CreateString(value, 0, n, null);
        }

        private unsafe string CreateString(sbyte* value, int startIndex, int length)
        {
            return CreateString(value, startIndex, length, null);
        }

        // Bytes without an encoding are taken as UTF-8.
        private unsafe string CreateString(sbyte* value, int startIndex, int length, Encoding enc)
        {
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Cannot be negative.");
            if (startIndex < 0)
                throw new ArgumentOutOfRangeException("startIndex", "Cannot be negative.");
            if (length == 0)
                return Empty;
            if (value == null)
                throw new ArgumentNullException("value");
            if (enc == null)
                enc = Encoding.UTF8;
            byte[] bytes = new byte[length];
            for (int i = 0; i < length; i++)
                bytes[i] = (byte)value[startIndex + i];
            return enc.GetString(bytes, 0, length);
        }

        public int Length
        {
            get { return length; }
        }

        [IndexerName("Chars")]
        public unsafe char this[int index]
        {
            get {
                if (index < 0 || index >= length)
                    throw new IndexOutOfRangeException();
                fixed (char* p = &start_char)
                    return p[index];
            }
        }

        // Writes into a string that is still being built; no checks.
        internal unsafe void InternalSetChar(int index, char value)
        {
            fixed (char* p = &start_char)
                p[index] = value;
        }

        public static string Intern(string str)
        {
            if (str == null)
                throw new ArgumentNullException("str");
            return InternalIntern(str);
        }

        public static string IsInterned(string str)
        {
            if (str == null)
                throw new ArgumentNullException("str");
            return InternalIsInterned(str);
        }

        public static bool IsNullOrEmpty(string value)
        {
            return value == null || value.length == 0;
        }

        public static unsafe bool Equals(string a, string b)
        {
            if ((object)a == (object)b)
                return true;
            if ((object)a == null || (object)b == null)
                return false;
            int len = a.length;
            if (len != b.length)
                return false;
            fixed (char* pa = a, pb = b) {
                for (int i = 0; i < len; i++) {
                    if (pa[i] != pb[i])
                        return false;
                }
            }
            return true;
        }

        public override bool Equals(object obj)
        {
            return Equals(this, obj as string);
        }

        public bool Equals(string value)
        {
            return Equals(this, value);
        }

        public static bool operator ==(string a, string b)
        {
            return Equals(a, b);
        }

        public static bool operator !=(string a, string b)
        {
            return !Equals(a, b);
        }

        public override unsafe int GetHashCode()
        {
            int h = 0;
            fixed (char* p = this) {
                for (int i = 0; i < length; i++)
                    h = (h << 5) - h + p[i];
            }
            return h;
        }

        public override string ToString()
        {
            return this;
        }

        public static unsafe int CompareOrdinal(string strA, string strB)
        {
            if ((object)strA == (object)strB)
                return 0;
            if ((object)strA == null)
                return -1;
            if ((object)strB == null)
                return 1;
            int n = strA.length < strB.length ? strA.length : strB.length;
            fixed (char* a = strA, b = strB) {
                for (int i = 0; i < n; i++) {
                    if (a[i] != b[i])
                        return a[i] - b[i];
                }
            }
            return strA.length - strB.length;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            string s = value as string;
            if ((object)s == null)
                throw new ArgumentException("Object must be of type String.");
            return CompareOrdinal(this, s);
        }

        public unsafe char[] ToCharArray()
        {
            char[] result = new char[length];
            if (length > 0) {
                fixed (char* dest = result, src = this)
                    CharCopy(dest, src, length);
            }
            return result;
        }

        public unsafe string Substring(int startIndex)
        {
            return Substring(startIndex, length - startIndex);
        }

        public unsafe string Substring(int startIndex, int length)
        {
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Cannot be negative.");
            if (startIndex < 0)
                throw new ArgumentOutOfRangeException("startIndex", "Cannot be negative.");
            if (startIndex > this.length - length)
                throw new ArgumentOutOfRangeException("length", "startIndex + length > this.length");
            if (length == 0)
                return Empty;
            if (startIndex == 0 && length == this.length)
                return this;
            string s = InternalAllocateStr(length);
            fixed (char* dest = s, src = this)
                CharCopy(dest, src + startIndex, length);
            return s;
        }

        public int IndexOf(char value)
        {
            for (int i = 0; i < length; i++) {
                if (this[i] == value)
                    return i;
            }
            return -1;
        }

        public bool StartsWith(string value)
        {
            if ((object)value == null)
                throw new ArgumentNullException("value");
            if (value.length > length)
                return false;
            for (int i = 0; i < value.length; i++) {
                if (this[i] != value[i])
                    return false;
            }
            return true;
        }

        public IEnumerator GetEnumerator()
        {
            return new CharEnumerator(this);
        }

        private sealed class CharEnumerator : IEnumerator
        {
            private readonly string str;
            private int index = -1;

            internal CharEnumerator(string s)
            {
                str = s;
            }

            public bool MoveNext()
            {
                if (index < str.length)
                    index++;
                return index < str.length;
            }

            public object Current
            {
                get {
                    if (index < 0 || index >= str.length)
                        throw new InvalidOperationException();
                    return str[index];
                }
            }

            public void Reset()
            {
                index = -1;
            }
        }

        public static string Concat(object arg0)
        {
            return arg0 == null ? Empty : arg0.ToString();
        }

        public static string Concat(object arg0, object arg1)
        {
            return Concat(arg0 == null ? null : arg0.ToString(), arg1 == null ? null : arg1.ToString());
        }

        public static string Concat(object arg0, object arg1, object arg2)
        {
            return Concat(arg0 == null ? null : arg0.ToString(), arg1 == null ? null : arg1.ToString(),
                          arg2 == null ? null : arg2.ToString());
        }

        public static string Concat(params object[] args)
        {
            if (args == null)
                throw new ArgumentNullException("args");
            string[] strs = new string[args.Length];
            for (int i = 0; i < args.Length; i++)
                strs[i] = args[i] == null ? null : args[i].ToString();
            return Concat(strs);
        }

        public static string Concat(string str0, string str1)
        {
            return Concat(new string[] { str0, str1 });
        }

        public static string Concat(string str0, string str1, string str2)
        {
            return Concat(new string[] { str0, str1, str2 });
        }

        public static string Concat(string str0, string str1, string str2, string str3)
        {
            return Concat(new string[] { str0, str1, str2, str3 });
        }

        public static unsafe string Concat(params string[] values)
        {
            if (values == null)
                throw new ArgumentNullException("values");
            int total = 0;
            for (int i = 0; i < values.Length; i++) {
                if ((object)values[i] != null) {
                    total += values[i].length;
                    if (total < 0)
                        throw new OutOfMemoryException();
                }
            }
            if (total == 0)
                return Empty;
            string s = InternalAllocateStr(total);
            fixed (char* dest = s) {
                int pos = 0;
                for (int i = 0; i < values.Length; i++) {
                    string v = values[i];
                    if ((object)v == null || v.length == 0)
                        continue;
                    fixed (char* src = v)
                        CharCopy(dest + pos, src, v.length);
                    pos += v.length;
                }
            }
            return s;
        }

        public string Normalize()
        {
            return Orva.Globalization.Unicode.Normalization.Normalize(this, NormalizationForm.FormC);
        }

        public string Normalize(NormalizationForm normalizationForm)
        {
            return Orva.Globalization.Unicode.Normalization.Normalize(this, normalizationForm);
        }

        public bool IsNormalized()
        {
            return Orva.Globalization.Unicode.Normalization.IsNormalized(this, NormalizationForm.FormC);
        }

        public bool IsNormalized(NormalizationForm normalizationForm)
        {
            return Orva.Globalization.Unicode.Normalization.IsNormalized(this, normalizationForm);
        }

        internal static unsafe void CharCopy(char* dest, char* src, int count)
        {
            memcpy((byte*)dest, (byte*)src, count * 2);
        }

        // Block helpers the JIT calls for value-type copies and initialisation.
        internal static unsafe void memcpy(byte* dest, byte* src, int size)
        {
            if (((int)dest & 3) == 0 && ((int)src & 3) == 0) {
                while (size >= 4) {
                    *(int*)dest = *(int*)src;
                    dest += 4;
                    src += 4;
                    size -= 4;
                }
            }
            while (size > 0) {
                *dest++ = *src++;
                size--;
            }
        }

        internal static unsafe void memset(byte* dest, int val, int len)
        {
            byte b = (byte)val;
            while (len > 0) {
                *dest++ = b;
                len--;
            }
        }

        internal static unsafe void bzero_aligned_1(byte* dest, int len)
        {
            memset(dest, 0, len);
        }
    }
}
