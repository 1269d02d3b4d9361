// Strings and text beyond the basics: ordinal search, splitting and joining, trimming, case
// mapping and classification, composite formatting, and number formatting.
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace System
{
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

    public sealed partial class String : IEquatable<string>, IComparable<string>
    {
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

    // Classification and case mapping from the runtime's Unicode tables (CharUnicodeInfo).
    public partial struct Char : IEquatable<char>, IComparable<char>
    {
        public bool Equals(char obj)
        {
            return m_value == obj;
        }

        public int CompareTo(char value)
        {
            return m_value - value;
        }

        public static UnicodeCategory GetUnicodeCategory(char c)
        {
            return CharUnicodeInfo.GetUnicodeCategory(c);
        }

        public static double GetNumericValue(char c)
        {
            return CharUnicodeInfo.GetNumericValue(c);
        }

        public static bool IsDigit(char c)
        {
            return CharUnicodeInfo.GetUnicodeCategory(c) == UnicodeCategory.DecimalDigitNumber;
        }

        public static bool IsLetter(char c)
        {
            return CharUnicodeInfo.GetUnicodeCategory(c) <= UnicodeCategory.OtherLetter;
        }

        public static bool IsLetterOrDigit(char c)
        {
            UnicodeCategory cat = CharUnicodeInfo.GetUnicodeCategory(c);
            return cat <= UnicodeCategory.OtherLetter || cat == UnicodeCategory.DecimalDigitNumber;
        }

        public static bool IsUpper(char c)
        {
            return CharUnicodeInfo.GetUnicodeCategory(c) == UnicodeCategory.UppercaseLetter;
        }

        public static bool IsLower(char c)
        {
            return CharUnicodeInfo.GetUnicodeCategory(c) == UnicodeCategory.LowercaseLetter;
        }

        public static bool IsNumber(char c)
        {
            UnicodeCategory cat = CharUnicodeInfo.GetUnicodeCategory(c);
            return cat >= UnicodeCategory.DecimalDigitNumber && cat <= UnicodeCategory.OtherNumber;
        }

        // The separators, and the control characters tab to carriage return and next line.
        public static bool IsWhiteSpace(char c)
        {
            if (c == ' ' || (c >= '\t' && c <= '\r') || c == '\u0085' || c == '\u00a0')
                return true;
            if (c < 0x1680)
                return false;
            UnicodeCategory cat = CharUnicodeInfo.GetUnicodeCategory(c);
            return cat >= UnicodeCategory.SpaceSeparator && cat <= UnicodeCategory.ParagraphSeparator;
        }

        public static bool IsSeparator(char c)
        {
            UnicodeCategory cat = CharUnicodeInfo.GetUnicodeCategory(c);
            return cat >= UnicodeCategory.SpaceSeparator && cat <= UnicodeCategory.ParagraphSeparator;
        }

        public static bool IsControl(char c)
        {
            return CharUnicodeInfo.GetUnicodeCategory(c) == UnicodeCategory.Control;
        }

        public static bool IsPunctuation(char c)
        {
            UnicodeCategory cat = CharUnicodeInfo.GetUnicodeCategory(c);
            return cat >= UnicodeCategory.ConnectorPunctuation && cat <= UnicodeCategory.OtherPunctuation;
        }

        public static bool IsSymbol(char c)
        {
            UnicodeCategory cat = CharUnicodeInfo.GetUnicodeCategory(c);
            return cat >= UnicodeCategory.MathSymbol && cat <= UnicodeCategory.OtherSymbol;
        }

        public static bool IsSurrogate(char c)
        {
            return c >= '\ud800' && c <= '\udfff';
        }

        public static bool IsHighSurrogate(char c)
        {
            return c >= '\ud800' && c <= '\udbff';
        }

        public static bool IsLowSurrogate(char c)
        {
            return c >= '\udc00' && c <= '\udfff';
        }

        public static char ToUpperInvariant(char c)
        {
            return CharUnicodeInfo.ToUpper(c);
        }

        public static char ToLowerInvariant(char c)
        {
            return CharUnicodeInfo.ToLower(c);
        }

        public static char ToUpper(char c)
        {
            return ToUpperInvariant(c);
        }

        public static char ToLower(char c)
        {
            return ToLowerInvariant(c);
        }
    }

    public partial struct SByte : IEquatable<sbyte>, IComparable<sbyte>, IFormattable
    {
        public bool Equals(sbyte obj) { return m_value == obj; }
        public int CompareTo(sbyte value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 1, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 1, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 1, format, provider); }
    }

    public partial struct Byte : IEquatable<byte>, IComparable<byte>, IFormattable
    {
        public bool Equals(byte obj) { return m_value == obj; }
        public int CompareTo(byte value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 1, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 1, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 1, format, provider); }
    }

    public partial struct Int16 : IEquatable<short>, IComparable<short>, IFormattable
    {
        public bool Equals(short obj) { return m_value == obj; }
        public int CompareTo(short value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 2, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 2, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 2, format, provider); }
    }

    public partial struct UInt16 : IEquatable<ushort>, IComparable<ushort>, IFormattable
    {
        public bool Equals(ushort obj) { return m_value == obj; }
        public int CompareTo(ushort value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 2, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 2, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 2, format, provider); }
    }

    public partial struct Int32 : IEquatable<int>, IComparable<int>, IFormattable
    {
        public bool Equals(int obj) { return m_value == obj; }
        public int CompareTo(int value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 4, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 4, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 4, format, provider); }
    }

    public partial struct UInt32 : IEquatable<uint>, IComparable<uint>, IFormattable
    {
        public bool Equals(uint obj) { return m_value == obj; }
        public int CompareTo(uint value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 4, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 4, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 4, format, provider); }
    }

    public partial struct Int64 : IEquatable<long>, IComparable<long>, IFormattable
    {
        public bool Equals(long obj) { return m_value == obj; }
        public int CompareTo(long value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 8, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 8, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 8, format, provider); }
    }

    public partial struct UInt64 : IEquatable<ulong>, IComparable<ulong>, IFormattable
    {
        public bool Equals(ulong obj) { return m_value == obj; }
        public int CompareTo(ulong value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 8, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 8, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 8, format, provider); }
    }

    public partial struct Double : IEquatable<double>, IComparable<double>, IFormattable
    {
        public static bool IsInfinity(double d) { return d == PositiveInfinity || d == NegativeInfinity; }
        public bool Equals(double obj) { return m_value == obj || (IsNaN(m_value) && IsNaN(obj)); }
        public int CompareTo(double value)
        {
            if (m_value < value)
                return -1;
            if (m_value > value)
                return 1;
            if (m_value == value)
                return 0;
            return IsNaN(m_value) ? (IsNaN(value) ? 0 : -1) : 1;
        }
        public string ToString(string format) { return NumberFormatter.FormatDouble(m_value, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatDouble(m_value, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatDouble(m_value, format, provider); }
    }

    public partial struct Single : IEquatable<float>, IComparable<float>, IFormattable
    {
        public bool Equals(float obj) { return m_value == obj || (IsNaN(m_value) && IsNaN(obj)); }
        public int CompareTo(float value) { return ((double)m_value).CompareTo((double)value); }
        public string ToString(string format) { return NumberFormatter.FormatSingle(m_value, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatSingle(m_value, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatSingle(m_value, format, provider); }
    }

    public partial struct Boolean : IEquatable<bool>, IComparable<bool>
    {
        public bool Equals(bool obj) { return m_value == obj; }
        public int CompareTo(bool value) { return m_value == value ? 0 : (m_value ? 1 : -1); }
    }
}
