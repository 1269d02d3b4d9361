// Character categories, numeric values and case mappings, read from the runtime's tables (their
// layout: metadata/globalization/char-tables.h; their extents: CharTableSizes.cs).
using System;
using System.Runtime.CompilerServices;

namespace System
{
    public partial struct Char
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal unsafe static extern void GetDataTablePointers(int category_data_version, out byte* category_data,
            out ushort* category_astral_index, out byte* numeric_data, out double* numeric_data_values,
            out ushort* to_lower_data_low, out ushort* to_lower_data_high, out ushort* to_upper_data_low,
            out ushort* to_upper_data_high);
    }
}

namespace System.Globalization
{
    [Serializable]
    public enum UnicodeCategory
    {
        UppercaseLetter = 0,
        LowercaseLetter = 1,
        TitlecaseLetter = 2,
        ModifierLetter = 3,
        OtherLetter = 4,
        NonSpacingMark = 5,
        SpacingCombiningMark = 6,
        EnclosingMark = 7,
        DecimalDigitNumber = 8,
        LetterNumber = 9,
        OtherNumber = 10,
        SpaceSeparator = 11,
        LineSeparator = 12,
        ParagraphSeparator = 13,
        Control = 14,
        Format = 15,
        Surrogate = 16,
        PrivateUse = 17,
        ConnectorPunctuation = 18,
        DashPunctuation = 19,
        OpenPunctuation = 20,
        ClosePunctuation = 21,
        InitialQuotePunctuation = 22,
        FinalQuotePunctuation = 23,
        OtherPunctuation = 24,
        MathSymbol = 25,
        CurrencySymbol = 26,
        ModifierSymbol = 27,
        OtherSymbol = 28,
        OtherNotAssigned = 29,
    }

    public static partial class CharUnicodeInfo
    {
        const int CategoryDataVersion = 4;

        static readonly unsafe byte* category_data;
        static readonly unsafe ushort* category_astral_index;
        static readonly unsafe byte* numeric_data;
        static readonly unsafe double* numeric_data_values;
        static readonly unsafe ushort* to_lower_data_low;
        static readonly unsafe ushort* to_lower_data_high;
        static readonly unsafe ushort* to_upper_data_low;
        static readonly unsafe ushort* to_upper_data_high;

        unsafe static CharUnicodeInfo()
        {
            Char.GetDataTablePointers(CategoryDataVersion, out category_data, out category_astral_index, out numeric_data,
                                      out numeric_data_values, out to_lower_data_low, out to_lower_data_high,
                                      out to_upper_data_low, out to_upper_data_high);
        }

        public static unsafe UnicodeCategory GetUnicodeCategory(char ch)
        {
            return (UnicodeCategory)category_data[ch];
        }

        // A surrogate pair is classified as the character it encodes.
        public static unsafe UnicodeCategory GetUnicodeCategory(string s, int index)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            if (index < 0 || index >= s.Length)
                throw new ArgumentOutOfRangeException("index");
            char c = s[index];
            if (c >= '\ud800' && c <= '\udbff' && index + 1 < s.Length) {
                char low = s[index + 1];
                if (low >= '\udc00' && low <= '\udfff') {
                    int cp = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                    int entry = category_astral_index[(cp - 0x10000) >> 8];
                    if ((entry & 0x8000) != 0)
                        return (UnicodeCategory)(entry & 0xff);
                    return (UnicodeCategory)category_data[0x10000 + entry * 256 + (cp & 0xff)];
                }
            }
            return (UnicodeCategory)category_data[c];
        }

        // -1 for a character without a numeric value.
        public static unsafe double GetNumericValue(char ch)
        {
            if (ch >= NumericDataSize)
                return -1;
            return numeric_data_values[numeric_data[ch]];
        }

        public static double GetNumericValue(string s, int index)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            if (index < 0 || index >= s.Length)
                throw new ArgumentOutOfRangeException("index");
            return GetNumericValue(s[index]);
        }

        internal static unsafe char ToLower(char c)
        {
            if (c < ToLowerLowSize)
                return (char)to_lower_data_low[c];
            if (c >= CaseHighStart)
                return (char)to_lower_data_high[c - CaseHighStart];
            return c;
        }

        internal static unsafe char ToUpper(char c)
        {
            if (c < ToUpperLowSize)
                return (char)to_upper_data_low[c];
            if (c >= CaseHighStart)
                return (char)to_upper_data_high[c - CaseHighStart];
            return c;
        }
    }
}
