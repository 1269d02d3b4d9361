// Char: one UTF-16 code unit, its comparisons, case mapping and classification (the Unicode
// categories are in System.Globalization/CharUnicodeInfo.cs).
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Char : IComparable, IEquatable<char>, IComparable<char>
    {
        internal char m_value;

        public const char MinValue = '\0';
        public const char MaxValue = '\uffff';

        public override string ToString()
        {
            return new string(m_value, 1);
        }

        public override int GetHashCode()
        {
            return (int)m_value | ((int)m_value << 16);
        }

        public override bool Equals(object obj)
        {
            if (!(obj is char))
                return false;
            return (char)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is char))
                throw new ArgumentException("Object must be of type Char.");
            return m_value - (char)value;
        }

        // Classification and case mapping from the runtime's Unicode tables (CharUnicodeInfo).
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
}
