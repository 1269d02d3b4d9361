// Strings: the length at offset 8 and the UTF-16 characters from offset 12 (after the object
// header), allocated by the runtime with room for a terminating zero; ordinal search, splitting and
// joining, trimming, case mapping, and composite formatting (Formatter).
using System.Collections.Generic;
using System.Collections;
using System.Globalization;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class String : IComparable, IEnumerable, IEquatable<string>, IComparable<string>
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

        // The two- and three-string forms copy straight into the result: no array for the
        // general form. An empty or null piece adds nothing, and a single piece is the result.
        public static unsafe string Concat(string str0, string str1)
        {
            if ((object)str0 == null || str0.length == 0)
                return (object)str1 == null ? Empty : str1;
            if ((object)str1 == null || str1.length == 0)
                return str0;
            int n0 = str0.length, total = n0 + str1.length;
            if (total < 0)
                throw new OutOfMemoryException();
            string s = InternalAllocateStr(total);
            fixed (char* dest = s, a = str0, b = str1) {
                CharCopy(dest, a, n0);
                CharCopy(dest + n0, b, str1.length);
            }
            return s;
        }

        public static unsafe string Concat(string str0, string str1, string str2)
        {
            if ((object)str0 == null || str0.length == 0)
                return Concat(str1, str2);
            if ((object)str2 == null || str2.length == 0)
                return Concat(str0, str1);
            if ((object)str1 == null || str1.length == 0)
                return Concat(str0, str2);
            int n0 = str0.length, n1 = str1.length, total = n0 + n1;
            if (total < 0 || total + str2.length < 0)
                throw new OutOfMemoryException();
            total += str2.length;
            string s = InternalAllocateStr(total);
            fixed (char* dest = s, a = str0, b = str1, c = str2) {
                CharCopy(dest, a, n0);
                CharCopy(dest + n0, b, n1);
                CharCopy(dest + n0 + n1, c, str2.length);
            }
            return s;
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

        public int CompareTo(string strB)
        {
            return CompareOrdinal(this, strB);
        }

        public static int Compare(string strA, string strB)
        {
            return CompareOrdinal(strA, strB);
        }

        public static int Compare(string strA, string strB, StringComparison comparisonType)
        {
            if (comparisonType == StringComparison.OrdinalIgnoreCase || comparisonType == StringComparison.CurrentCultureIgnoreCase
                || comparisonType == StringComparison.InvariantCultureIgnoreCase) {
                if ((object)strA == null || (object)strB == null)
                    return CompareOrdinal(strA, strB);
                return CompareOrdinal(strA.ToUpperInvariant(), strB.ToUpperInvariant());
            }
            return CompareOrdinal(strA, strB);
        }

        public bool Equals(string value, StringComparison comparisonType)
        {
            return Compare(this, value, comparisonType) == 0;
        }

        public static bool IsNullOrWhiteSpace(string value)
        {
            if ((object)value == null)
                return true;
            for (int i = 0; i < value.Length; i++) {
                if (!Char.IsWhiteSpace(value[i]))
                    return false;
            }
            return true;
        }

        private void CheckRange(int startIndex, int count)
        {
            if (startIndex < 0 || startIndex > Length)
                throw new ArgumentOutOfRangeException("startIndex", "Index was out of range.");
            if (count < 0 || count > Length - startIndex)
                throw new ArgumentOutOfRangeException("count", "Count must be positive and count must refer to a location within the string.");
        }

        public int IndexOf(char value, int startIndex)
        {
            return IndexOf(value, startIndex, Length - startIndex);
        }

        public int IndexOf(char value, int startIndex, int count)
        {
            CheckRange(startIndex, count);
            for (int i = startIndex; i < startIndex + count; i++) {
                if (this[i] == value)
                    return i;
            }
            return -1;
        }

        public int IndexOf(string value)
        {
            return IndexOf(value, 0, Length);
        }

        public int IndexOf(string value, int startIndex)
        {
            return IndexOf(value, startIndex, Length - startIndex);
        }

        public int IndexOf(string value, StringComparison comparisonType)
        {
            return IndexOf(value, 0, Length);
        }

        public int IndexOf(string value, int startIndex, int count)
        {
            if ((object)value == null)
                throw new ArgumentNullException("value");
            CheckRange(startIndex, count);
            int last = startIndex + count - value.Length;
            for (int i = startIndex; i <= last; i++) {
                if (MatchesAt(value, i))
                    return i;
            }
            return -1;
        }

        private bool MatchesAt(string value, int at)
        {
            for (int j = 0; j < value.Length; j++) {
                if (this[at + j] != value[j])
                    return false;
            }
            return true;
        }

        public int IndexOfAny(char[] anyOf)
        {
            if (anyOf == null)
                throw new ArgumentNullException("anyOf");
            for (int i = 0; i < Length; i++) {
                if (Array.IndexOf(anyOf, this[i]) >= 0)
                    return i;
            }
            return -1;
        }

        public int LastIndexOf(char value)
        {
            for (int i = Length - 1; i >= 0; i--) {
                if (this[i] == value)
                    return i;
            }
            return -1;
        }

        public int LastIndexOf(string value)
        {
            if ((object)value == null)
                throw new ArgumentNullException("value");
            for (int i = Length - value.Length; i >= 0; i--) {
                if (MatchesAt(value, i))
                    return i;
            }
            return -1;
        }

        public bool Contains(string value)
        {
            return IndexOf(value) >= 0;
        }

        public bool Contains(char value)
        {
            return IndexOf(value) >= 0;
        }

        public bool EndsWith(string value)
        {
            if ((object)value == null)
                throw new ArgumentNullException("value");
            return value.Length <= Length && MatchesAt(value, Length - value.Length);
        }

        public bool StartsWith(string value, StringComparison comparisonType)
        {
            if ((object)value == null)
                throw new ArgumentNullException("value");
            if (value.Length > Length)
                return false;
            return Compare(Substring(0, value.Length), value, comparisonType) == 0;
        }

        public string[] Split(params char[] separator)
        {
            return Split(separator, int.MaxValue, StringSplitOptions.None);
        }

        public string[] Split(char[] separator, StringSplitOptions options)
        {
            return Split(separator, int.MaxValue, options);
        }

        // No separators split at white space.
        public string[] Split(char[] separator, int count, StringSplitOptions options)
        {
            if (count < 0)
                throw new ArgumentOutOfRangeException("count", "Count cannot be less than zero.");
            bool removeEmpty = (options & StringSplitOptions.RemoveEmptyEntries) != 0;
            List<string> parts = new List<string>();
            if (count == 0)
                return new string[0];
            int start = 0;
            for (int i = 0; i < Length && parts.Count < count - 1; i++) {
                char c = this[i];
                bool sep = separator == null || separator.Length == 0 ? Char.IsWhiteSpace(c) : Array.IndexOf(separator, c) >= 0;
                if (!sep)
                    continue;
                if (!removeEmpty || i > start)
                    parts.Add(Substring(start, i - start));
                start = i + 1;
            }
            if (!removeEmpty || start < Length)
                parts.Add(Substring(start));
            return parts.ToArray();
        }

        public string[] Split(string[] separator, StringSplitOptions options)
        {
            bool removeEmpty = (options & StringSplitOptions.RemoveEmptyEntries) != 0;
            if (separator == null || separator.Length == 0)
                return Split((char[])null, options);
            List<string> parts = new List<string>();
            int start = 0;
            int i = 0;
            while (i < Length) {
                string found = null;
                for (int k = 0; k < separator.Length; k++) {
                    string s = separator[k];
                    if (!IsNullOrEmpty(s) && s.Length <= Length - i && MatchesAt(s, i)) {
                        found = s;
                        break;
                    }
                }
                if ((object)found == null) {
                    i++;
                    continue;
                }
                if (!removeEmpty || i > start)
                    parts.Add(Substring(start, i - start));
                i += found.Length;
                start = i;
            }
            if (!removeEmpty || start < Length)
                parts.Add(Substring(start));
            return parts.ToArray();
        }

        public string Replace(char oldChar, char newChar)
        {
            if (IndexOf(oldChar) < 0)
                return this;
            char[] chars = ToCharArray();
            for (int i = 0; i < chars.Length; i++) {
                if (chars[i] == oldChar)
                    chars[i] = newChar;
            }
            return new string(chars);
        }

        public string Replace(string oldValue, string newValue)
        {
            if ((object)oldValue == null)
                throw new ArgumentNullException("oldValue");
            if (oldValue.Length == 0)
                throw new ArgumentException("String cannot be of zero length.", "oldValue");
            int at = IndexOf(oldValue);
            if (at < 0)
                return this;
            StringBuilder sb = new StringBuilder();
            int start = 0;
            while (at >= 0) {
                sb.Append(Substring(start, at - start));
                sb.Append(newValue);
                start = at + oldValue.Length;
                at = start <= Length ? IndexOf(oldValue, start) : -1;
            }
            sb.Append(Substring(start));
            return sb.ToString();
        }

        public string Insert(int startIndex, string value)
        {
            if ((object)value == null)
                throw new ArgumentNullException("value");
            if (startIndex < 0 || startIndex > Length)
                throw new ArgumentOutOfRangeException("startIndex", "Index was out of range.");
            return Substring(0, startIndex) + value + Substring(startIndex);
        }

        public string Remove(int startIndex)
        {
            return Remove(startIndex, Length - startIndex);
        }

        public string Remove(int startIndex, int count)
        {
            CheckRange(startIndex, count);
            return Substring(0, startIndex) + Substring(startIndex + count);
        }

        public string PadLeft(int totalWidth)
        {
            return PadLeft(totalWidth, ' ');
        }

        public string PadLeft(int totalWidth, char paddingChar)
        {
            if (totalWidth < 0)
                throw new ArgumentOutOfRangeException("totalWidth", "Non-negative number required.");
            if (totalWidth <= Length)
                return this;
            return new string(paddingChar, totalWidth - Length) + this;
        }

        public string PadRight(int totalWidth)
        {
            return PadRight(totalWidth, ' ');
        }

        public string PadRight(int totalWidth, char paddingChar)
        {
            if (totalWidth < 0)
                throw new ArgumentOutOfRangeException("totalWidth", "Non-negative number required.");
            if (totalWidth <= Length)
                return this;
            return this + new string(paddingChar, totalWidth - Length);
        }

        private bool Trimmed(char c, char[] trimChars)
        {
            return trimChars == null || trimChars.Length == 0 ? Char.IsWhiteSpace(c) : Array.IndexOf(trimChars, c) >= 0;
        }

        private string TrimRange(char[] trimChars, bool start, bool end)
        {
            int first = 0, last = Length - 1;
            if (start) {
                while (first <= last && Trimmed(this[first], trimChars))
                    first++;
            }
            if (end) {
                while (last >= first && Trimmed(this[last], trimChars))
                    last--;
            }
            return Substring(first, last - first + 1);
        }

        public string Trim()
        {
            return TrimRange(null, true, true);
        }

        public string Trim(params char[] trimChars)
        {
            return TrimRange(trimChars, true, true);
        }

        public string TrimStart(params char[] trimChars)
        {
            return TrimRange(trimChars, true, false);
        }

        public string TrimEnd(params char[] trimChars)
        {
            return TrimRange(trimChars, false, true);
        }

        public string ToUpper()
        {
            return ToUpperInvariant();
        }

        public string ToLower()
        {
            return ToLowerInvariant();
        }

        public string ToUpperInvariant()
        {
            char[] chars = ToCharArray();
            for (int i = 0; i < chars.Length; i++)
                chars[i] = Char.ToUpperInvariant(chars[i]);
            return new string(chars);
        }

        public string ToLowerInvariant()
        {
            char[] chars = ToCharArray();
            for (int i = 0; i < chars.Length; i++)
                chars[i] = Char.ToLowerInvariant(chars[i]);
            return new string(chars);
        }

        public static string Join(string separator, params string[] value)
        {
            if (value == null)
                throw new ArgumentNullException("value");
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < value.Length; i++) {
                if (i > 0)
                    sb.Append(separator);
                sb.Append(value[i]);
            }
            return sb.ToString();
        }

        // The count strings of value from startIndex; a null separator or element is empty.
        public static string Join(string separator, string[] value, int startIndex, int count)
        {
            if (value == null)
                throw new ArgumentNullException("value");
            if (startIndex < 0)
                throw new ArgumentOutOfRangeException("startIndex", "StartIndex cannot be less than zero.");
            if (count < 0)
                throw new ArgumentOutOfRangeException("count", "Count cannot be less than zero.");
            if (startIndex > value.Length - count)
                throw new ArgumentOutOfRangeException("startIndex", "Index and count must refer to a location within the buffer.");
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < count; i++) {
                if (i > 0)
                    sb.Append(separator);
                sb.Append(value[startIndex + i]);
            }
            return sb.ToString();
        }

        public static string Join(string separator, params object[] values)
        {
            if (values == null)
                throw new ArgumentNullException("values");
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < values.Length; i++) {
                if (i > 0)
                    sb.Append(separator);
                if (values[i] != null)
                    sb.Append(values[i].ToString());
            }
            return sb.ToString();
        }

        public static string Join<T>(string separator, IEnumerable<T> values)
        {
            if (values == null)
                throw new ArgumentNullException("values");
            StringBuilder sb = new StringBuilder();
            bool first = true;
            IEnumerator<T> e = values.GetEnumerator();
            try {
                while (e.MoveNext()) {
                    if (!first)
                        sb.Append(separator);
                    first = false;
                    T v = e.Current;
                    if (v != null)
                        sb.Append(v.ToString());
                }
            } finally {
                e.Dispose();
            }
            return sb.ToString();
        }

        public static string Format(string format, object arg0)
        {
            return Format(null, format, new object[] { arg0 });
        }

        public static string Format(string format, object arg0, object arg1)
        {
            return Format(null, format, new object[] { arg0, arg1 });
        }

        public static string Format(string format, object arg0, object arg1, object arg2)
        {
            return Format(null, format, new object[] { arg0, arg1, arg2 });
        }

        public static string Format(string format, params object[] args)
        {
            return Format(null, format, args);
        }

        public static string Format(IFormatProvider provider, string format, params object[] args)
        {
            if ((object)format == null)
                throw new ArgumentNullException("format");
            if (args == null)
                throw new ArgumentNullException("args");
            StringBuilder sb = new StringBuilder();
            Formatter.AppendFormat(sb, provider, format, args);
            return sb.ToString();
        }
    }

    public interface IFormattable
    {
        string ToString(string format, IFormatProvider formatProvider);
    }

    public interface IFormatProvider
    {
        object GetFormat(Type formatType);
    }

    [Flags]
    public enum StringSplitOptions
    {
        None = 0,
        RemoveEmptyEntries = 1,
    }

    public enum StringComparison
    {
        CurrentCulture = 0,
        CurrentCultureIgnoreCase = 1,
        InvariantCulture = 2,
        InvariantCultureIgnoreCase = 3,
        Ordinal = 4,
        OrdinalIgnoreCase = 5,
    }

    // Composite formatting: {index[,alignment][:format]}, with "{{" and "}}" for braces.
    internal static class Formatter
    {
        private static FormatException Bad()
        {
            return new FormatException("Input string was not in a correct format.");
        }

        internal static void AppendFormat(StringBuilder sb, IFormatProvider provider, string format, object[] args)
        {
            int i = 0;
            int n = format.Length;
            while (i < n) {
                char c = format[i++];
                if (c == '}') {
                    if (i < n && format[i] == '}') {
                        i++;
                        sb.Append('}');
                        continue;
                    }
                    throw Bad();
                }
                if (c != '{') {
                    sb.Append(c);
                    continue;
                }
                if (i < n && format[i] == '{') {
                    i++;
                    sb.Append('{');
                    continue;
                }
                int index = 0;
                int digits = 0;
                while (i < n && format[i] >= '0' && format[i] <= '9') {
                    index = index * 10 + (format[i++] - '0');
                    if (++digits > 6)
                        throw Bad();
                }
                if (digits == 0)
                    throw Bad();
                if (index >= args.Length)
                    throw new FormatException("Index (zero based) must be greater than or equal to zero and less than the size of the argument list.");
                int width = 0;
                bool left = false;
                if (i < n && format[i] == ',') {
                    i++;
                    if (i < n && format[i] == '-') {
                        left = true;
                        i++;
                    }
                    digits = 0;
                    while (i < n && format[i] >= '0' && format[i] <= '9') {
                        width = width * 10 + (format[i++] - '0');
                        if (++digits > 6)
                            throw Bad();
                    }
                    if (digits == 0)
                        throw Bad();
                }
                string spec = null;
                if (i < n && format[i] == ':') {
                    int start = ++i;
                    while (i < n && format[i] != '}')
                        i++;
                    spec = format.Substring(start, i - start);
                }
                if (i >= n || format[i] != '}')
                    throw Bad();
                i++;
                object arg = args[index];
                string text;
                IFormattable f = arg as IFormattable;
                if (f != null)
                    text = f.ToString(spec, provider);
                else
                    text = arg == null ? "" : arg.ToString();
                if (text == null)
                    text = "";
                if (left)
                    sb.Append(text.PadRight(width));
                else
                    sb.Append(text.PadLeft(width));
            }
        }
    }

    [Serializable]
    public class FormatException : SystemException
    {
        public FormatException() : base("Invalid format.")
        {
        }

        public FormatException(string message) : base(message)
        {
        }

        public FormatException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }
}
