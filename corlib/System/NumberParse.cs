// Culture-aware parsing of the integer, floating-point and decimal types. The text is read once
// into its significant digits and a decimal exponent under a NumberStyles and the provider's
// NumberFormatInfo; each type then converts those digits, so all of them accept the same syntax.
// Bad text is a FormatException and a value out of the type's range an OverflowException, the
// format check coming first.
using System;
using System.Globalization;

namespace System
{
    internal static class NumberParse
    {
        internal const int Ok = 0;
        internal const int BadFormat = 1;
        internal const int TooLarge = 2;

        const NumberStyles ValidStyles = NumberStyles.Any | NumberStyles.AllowHexSpecifier;

        // Which digits the reader keeps: integers drop trailing zeros, the other kinds keep them
        // (a decimal's scale follows them).
        internal enum Kind { Integer, Decimal, Floating }

        // The number read: 0.Digits[0..Count) x 10^Scale, the first digit non-zero.
        internal sealed class Number
        {
            internal char[] Digits;
            internal int Count;
            internal int Scale;
            internal bool Negative;
        }

        internal static void ValidateInteger(NumberStyles style)
        {
            if ((style & ~ValidStyles) != 0)
                throw new ArgumentException("An undefined NumberStyles value is being used.", "style");
            if ((style & NumberStyles.AllowHexSpecifier) != 0 && (style & ~NumberStyles.HexNumber) != 0)
                throw new ArgumentException("With the AllowHexSpecifier bit set in the enum bit field, the only other valid bits that can be combined into the enum value must be AllowLeadingWhite and AllowTrailingWhite.", "style");
        }

        internal static void ValidateFloating(NumberStyles style)
        {
            if ((style & ~ValidStyles) != 0)
                throw new ArgumentException("An undefined NumberStyles value is being used.", "style");
            if ((style & NumberStyles.AllowHexSpecifier) != 0)
                throw new ArgumentException("The number style AllowHexSpecifier is not supported on floating point data types.", "style");
        }

        internal static Exception Failure(int status, string typeName)
        {
            if (status == TooLarge)
                return new OverflowException("Value was either too large or too small for " + typeName + ".");
            return new FormatException("Input string was not in a correct format.");
        }

        static bool IsWhite(char c)
        {
            return c == ' ' || (c >= '\t' && c <= '\r');
        }

        static bool IsDigit(char c)
        {
            return c >= '0' && c <= '9';
        }

        // The position after `value` when the text has it at p, else -1. A no-break space in the
        // culture's strings also matches a plain space, which is what people type.
        static int MatchAt(string s, int p, string value)
        {
            if (value == null || value.Length == 0 || p + value.Length > s.Length)
                return -1;
            for (int i = 0; i < value.Length; i++) {
                char c = s[p + i], v = value[i];
                if (c != v && !((v == '\u00a0' || v == '\u202f') && c == ' '))
                    return -1;
            }
            return p + value.Length;
        }

        // Cultures whose minus is a dash-like character also take the ASCII hyphen.
        static bool AllowsHyphen(NumberFormatInfo info)
        {
            string n = info.NegativeSign;
            if (n.Length != 1)
                return false;
            switch (n[0]) {
            case '\u2012': case '\u207b': case '\u208b': case '\u2212': case '\u2796': case '\ufe63': case '\uff0d':
                return true;
            }
            return false;
        }

        static int MatchNegative(string s, int p, NumberFormatInfo info)
        {
            int next = MatchAt(s, p, info.NegativeSign);
            if (next < 0 && p < s.Length && s[p] == '-' && AllowsHyphen(info))
                next = p + 1;
            return next;
        }

        // Only NULs may follow the number.
        static bool OnlyNulsFrom(string s, int p)
        {
            for (; p < s.Length; p++)
                if (s[p] != '\0')
                    return false;
            return true;
        }

        // Reads the whole text as a number in decimal digits; false when it is not one.
        internal static bool Read(string s, NumberStyles styles, NumberFormatInfo info, Kind kind, Number number)
        {
            const int StateSign = 1, StateParens = 2, StateDigits = 4, StateNonZero = 8, StateDecimal = 16, StateCurrency = 32;
            number.Digits = new char[s.Length];
            number.Count = 0;
            number.Scale = 0;
            number.Negative = false;

            string decSep, groupSep, currency = null;
            bool parsingCurrency = (styles & NumberStyles.AllowCurrencySymbol) != 0;
            if (parsingCurrency) {
                currency = info.CurrencySymbol;
                decSep = info.CurrencyDecimalSeparator;
                groupSep = info.CurrencyGroupSeparator;
            } else {
                decSep = info.NumberDecimalSeparator;
                groupSep = info.NumberGroupSeparator;
            }
            // Blanks between a leading sign and the digits only where the culture writes "- n";
            // the plain integer styles never take them.
            bool whiteAfterSign = info.NumberNegativePattern == 2 && (styles & ~NumberStyles.Integer) != 0;

            int state = 0, p = 0, end = s.Length, next;
            char ch;
            while (true) {
                ch = p < end ? s[p] : '\0';
                if (!IsWhite(ch) || (styles & NumberStyles.AllowLeadingWhite) == 0
                    || ((state & StateSign) != 0 && (state & StateCurrency) == 0 && !whiteAfterSign)) {
                    if ((styles & NumberStyles.AllowLeadingSign) != 0 && (state & StateSign) == 0
                        && ((next = MatchAt(s, p, info.PositiveSign)) >= 0
                            || ((next = MatchNegative(s, p, info)) >= 0 && (number.Negative = true)))) {
                        state |= StateSign;
                        p = next;
                        continue;
                    }
                    if (ch == '(' && (styles & NumberStyles.AllowParentheses) != 0 && (state & StateSign) == 0) {
                        state |= StateSign | StateParens;
                        number.Negative = true;
                    } else if (currency != null && (next = MatchAt(s, p, currency)) >= 0) {
                        state |= StateCurrency;
                        currency = null;
                        p = next;
                        continue;
                    } else {
                        break;
                    }
                }
                p++;
            }

            int digits = 0, kept = 0;
            while (true) {
                ch = p < end ? s[p] : '\0';
                if (IsDigit(ch)) {
                    state |= StateDigits;
                    if (ch != '0' || (state & StateNonZero) != 0) {
                        number.Digits[digits++] = ch;
                        if (ch != '0' || kind != Kind.Integer)
                            kept = digits;
                        if ((state & StateDecimal) == 0)
                            number.Scale++;
                        state |= StateNonZero;
                    } else if ((state & StateDecimal) != 0) {
                        number.Scale--;
                    }
                } else if ((styles & NumberStyles.AllowDecimalPoint) != 0 && (state & StateDecimal) == 0
                           && ((next = MatchAt(s, p, decSep)) >= 0
                               || (parsingCurrency && (state & StateCurrency) == 0
                                   && (next = MatchAt(s, p, info.NumberDecimalSeparator)) >= 0))) {
                    state |= StateDecimal;
                    p = next;
                    continue;
                } else if ((styles & NumberStyles.AllowThousands) != 0 && (state & StateDigits) != 0
                           && (state & StateDecimal) == 0
                           && ((next = MatchAt(s, p, groupSep)) >= 0
                               || (parsingCurrency && (state & StateCurrency) == 0
                                   && (next = MatchAt(s, p, info.NumberGroupSeparator)) >= 0))) {
                    p = next;
                    continue;
                } else {
                    break;
                }
                p++;
            }
            number.Count = kept;
            if ((state & StateDigits) == 0)
                return false;

            ch = p < end ? s[p] : '\0';
            if ((ch == 'E' || ch == 'e') && (styles & NumberStyles.AllowExponent) != 0) {
                int mark = p;
                bool negExp = false;
                p++;
                if ((next = MatchAt(s, p, info.PositiveSign)) >= 0) {
                    p = next;
                } else if ((next = MatchNegative(s, p, info)) >= 0) {
                    p = next;
                    negExp = true;
                }
                ch = p < end ? s[p] : '\0';
                if (IsDigit(ch)) {
                    int exp = 0;
                    do {
                        // Past nine digits the exponent only says "huge": the scale then
                        // overflows or underflows whatever the digits were.
                        if (exp >= 100000000) {
                            exp = int.MaxValue;
                            number.Scale = 0;
                            while (p < end && IsDigit(s[p]))
                                p++;
                            break;
                        }
                        exp = exp * 10 + (ch - '0');
                        p++;
                        ch = p < end ? s[p] : '\0';
                    } while (IsDigit(ch));
                    number.Scale += negExp ? -exp : exp;
                } else {
                    p = mark;
                }
            }

            while (true) {
                ch = p < end ? s[p] : '\0';
                if (!IsWhite(ch) || (styles & NumberStyles.AllowTrailingWhite) == 0) {
                    if ((styles & NumberStyles.AllowTrailingSign) != 0 && (state & StateSign) == 0
                        && ((next = MatchAt(s, p, info.PositiveSign)) >= 0
                            || ((next = MatchNegative(s, p, info)) >= 0 && (number.Negative = true)))) {
                        state |= StateSign;
                        p = next;
                        continue;
                    }
                    if (ch == ')' && (state & StateParens) != 0) {
                        state &= ~StateParens;
                    } else if (currency != null && (next = MatchAt(s, p, currency)) >= 0) {
                        currency = null;
                        p = next;
                        continue;
                    } else {
                        break;
                    }
                }
                p++;
            }
            if ((state & StateParens) != 0)
                return false;
            if ((state & StateNonZero) == 0) {
                // A decimal zero keeps its scale ("0.00"); an integer zero is never negative
                // unless it had a fraction part.
                if (kind != Kind.Decimal)
                    number.Scale = 0;
                if (kind == Kind.Integer && (state & StateDecimal) == 0)
                    number.Negative = false;
            }
            return OnlyNulsFrom(s, p);
        }

        static int HexValue(char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }

        // Hex digits give the bit pattern of the type: "FF" is -1 as an sbyte.
        static int ReadHex(string s, NumberStyles styles, int bits, out ulong raw)
        {
            raw = 0;
            int p = 0, end = s.Length;
            if ((styles & NumberStyles.AllowLeadingWhite) != 0)
                while (p < end && IsWhite(s[p]))
                    p++;
            if (p == end || HexValue(s[p]) < 0)
                return BadFormat;
            while (p < end && s[p] == '0')
                p++;
            int count = 0;
            for (; p < end && HexValue(s[p]) >= 0; p++, count++)
                raw = (raw << 4) | (uint)HexValue(s[p]);
            if ((styles & NumberStyles.AllowTrailingWhite) != 0)
                while (p < end && IsWhite(s[p]))
                    p++;
            if (!OnlyNulsFrom(s, p))
                return BadFormat;
            return count > bits / 4 ? TooLarge : Ok;
        }

        // The integer types: the value as the bit pattern of a `bits`-wide integer, sign-extended.
        internal static int TryInteger(string s, NumberStyles styles, NumberFormatInfo info, int bits, bool signed, out ulong raw)
        {
            if ((styles & NumberStyles.AllowHexSpecifier) != 0)
                return ReadHex(s, styles, bits, out raw);
            raw = 0;
            Number n = new Number();
            if (!Read(s, styles, info, Kind.Integer, n))
                return BadFormat;
            // A non-zero fraction digit makes the value no integer, which counts as out of range.
            if (n.Scale > 20 || n.Scale < n.Count || (!signed && n.Negative))
                return TooLarge;
            ulong magnitude = 0;
            for (int i = 0; i < n.Scale; i++) {
                uint d = i < n.Count ? (uint)(n.Digits[i] - '0') : 0;
                if (magnitude > (ulong.MaxValue - d) / 10)
                    return TooLarge;
                magnitude = magnitude * 10 + d;
            }
            ulong limit = signed ? (1UL << (bits - 1)) - 1 : (bits == 64 ? ulong.MaxValue : (1UL << bits) - 1);
            if (n.Negative) {
                if (magnitude > limit + 1)
                    return TooLarge;
                raw = 0UL - magnitude;
            } else {
                if (magnitude > limit)
                    return TooLarge;
                raw = magnitude;
            }
            return Ok;
        }

        internal static ulong ParseInteger(string s, NumberStyles style, IFormatProvider provider, int bits, bool signed, string typeName)
        {
            ValidateInteger(style);
            if (s == null)
                throw new ArgumentNullException("s");
            ulong raw;
            int status = TryInteger(s, style, NumberFormatInfo.GetInstance(provider), bits, signed, out raw);
            if (status != Ok)
                throw Failure(status, typeName);
            return raw;
        }

        internal static bool TryParseInteger(string s, NumberStyles style, IFormatProvider provider, int bits, bool signed, out ulong raw)
        {
            ValidateInteger(style);
            raw = 0;
            if (s == null)
                return false;
            if (TryInteger(s, style, NumberFormatInfo.GetInstance(provider), bits, signed, out raw) == Ok)
                return true;
            raw = 0;
            return false;
        }

        static bool SameIgnoringCase(string a, int start, string b)
        {
            if (a.Length - start != b.Length)
                return false;
            for (int i = 0; i < b.Length; i++)
                if (Char.ToUpperInvariant(a[start + i]) != Char.ToUpperInvariant(b[i]))
                    return false;
            return true;
        }

        static bool StartsIgnoringCase(string a, string b)
        {
            if (b.Length > a.Length)
                return false;
            for (int i = 0; i < b.Length; i++)
                if (Char.ToUpperInvariant(a[i]) != Char.ToUpperInvariant(b[i]))
                    return false;
            return true;
        }

        // The culture's words for infinity and not-a-number, in any case, alone or after a sign
        // (1 positive infinity, -1 negative infinity, 0 NaN, 2 none).
        internal static int Special(string s, NumberFormatInfo info)
        {
            string t = s.Trim();
            if (SameIgnoringCase(t, 0, info.PositiveInfinitySymbol))
                return 1;
            if (SameIgnoringCase(t, 0, info.NegativeInfinitySymbol))
                return -1;
            if (SameIgnoringCase(t, 0, info.NaNSymbol))
                return 0;
            if (StartsIgnoringCase(t, info.PositiveSign)) {
                int from = info.PositiveSign.Length;
                if (SameIgnoringCase(t, from, info.PositiveInfinitySymbol))
                    return 1;
                if (SameIgnoringCase(t, from, info.NaNSymbol))
                    return 0;
                return 2;
            }
            if (StartsIgnoringCase(t, info.NegativeSign) && SameIgnoringCase(t, info.NegativeSign.Length, info.NaNSymbol))
                return 0;
            return 2;
        }

        // The invariant text of a read number for the native converter: "-0.<digits>e<scale>".
        internal static byte[] InvariantText(Number n)
        {
            byte[] text = new byte[n.Count + 20];
            int p = 0;
            if (n.Negative)
                text[p++] = (byte)'-';
            text[p++] = (byte)'0';
            if (n.Count > 0) {
                text[p++] = (byte)'.';
                for (int i = 0; i < n.Count; i++)
                    text[p++] = (byte)n.Digits[i];
                text[p++] = (byte)'e';
                long scale = n.Scale;
                if (scale < 0) {
                    text[p++] = (byte)'-';
                    scale = -scale;
                }
                int first = p;
                do {
                    text[p++] = (byte)('0' + (int)(scale % 10));
                    scale /= 10;
                } while (scale != 0);
                Array.Reverse(text, first, p - first);
            }
            text[p] = 0;
            return text;
        }

        // Whether the read number lies below (-1), at (0) or above (1) the magnitude of `value`.
        // Only asked when the double nearest the text is a tie between two floats.
        internal static unsafe int CompareMagnitude(Number n, double value)
        {
            long bits = *(long*)&value;
            int exponent = (int)((bits >> 52) & 0x7FF);
            ulong mantissa = (ulong)bits & 0xFFFFFFFFFFFFFUL;
            if (exponent == 0)
                exponent = 1;
            else
                mantissa |= 1UL << 52;
            exponent -= 1075;
            // value = mantissa x 2^exponent = mantissa x 5^-exponent x 10^exponent when the
            // exponent is negative: an integer in base 10^9 words, least significant first.
            uint[] words = new uint[4 + (exponent >= 0 ? exponent : -exponent) / 9];
            int used = 0;
            while (mantissa != 0) {
                words[used++] = (uint)(mantissa % 1000000000);
                mantissa /= 1000000000;
            }
            uint factor = exponent >= 0 ? 2u : 5u;
            for (int k = exponent >= 0 ? exponent : -exponent; k > 0; k--) {
                ulong carry = 0;
                for (int i = 0; i < used; i++) {
                    ulong v = (ulong)words[i] * factor + carry;
                    words[i] = (uint)(v % 1000000000);
                    carry = v / 1000000000;
                }
                if (carry != 0)
                    words[used++] = (uint)carry;
            }
            // Its decimal digits, most significant first, as 0.digits x 10^scale.
            char[] digits = new char[used * 9];
            int count = 0;
            for (int i = used - 1; i >= 0; i--) {
                uint w = words[i];
                for (int d = 8; d >= 0; d--) {
                    char c = (char)('0' + (int)(w / Pow10(d) % 10));
                    if (count > 0 || c != '0')
                        digits[count++] = c;
                }
            }
            int scale = count + (exponent < 0 ? exponent : 0);
            if (n.Count == 0)
                return count == 0 ? 0 : -1;
            if (n.Scale != scale)
                return n.Scale < scale ? -1 : 1;
            int longest = n.Count > count ? n.Count : count;
            for (int i = 0; i < longest; i++) {
                char a = i < n.Count ? n.Digits[i] : '0';
                char b = i < count ? digits[i] : '0';
                if (a != b)
                    return a < b ? -1 : 1;
            }
            return 0;
        }

        static uint Pow10(int d)
        {
            uint r = 1;
            while (d-- > 0)
                r *= 10;
            return r;
        }

        internal static NumberFormatInfo Info(IFormatProvider provider)
        {
            return NumberFormatInfo.GetInstance(provider);
        }
    }

    public partial struct SByte
    {
        public static sbyte Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static sbyte Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static sbyte Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static sbyte Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return (sbyte)NumberParse.ParseInteger(s, style, provider, 8, true, "a signed byte");
        }

        public static bool TryParse(string s, out sbyte result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out sbyte result)
        {
            ulong raw;
            bool ok = NumberParse.TryParseInteger(s, style, provider, 8, true, out raw);
            result = (sbyte)raw;
            return ok;
        }
    }

    public partial struct Byte
    {
        public static byte Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static byte Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static byte Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static byte Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return (byte)NumberParse.ParseInteger(s, style, provider, 8, false, "an unsigned byte");
        }

        public static bool TryParse(string s, out byte result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out byte result)
        {
            ulong raw;
            bool ok = NumberParse.TryParseInteger(s, style, provider, 8, false, out raw);
            result = (byte)raw;
            return ok;
        }
    }

    public partial struct Int16
    {
        public static short Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static short Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static short Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static short Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return (short)NumberParse.ParseInteger(s, style, provider, 16, true, "an Int16");
        }

        public static bool TryParse(string s, out short result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out short result)
        {
            ulong raw;
            bool ok = NumberParse.TryParseInteger(s, style, provider, 16, true, out raw);
            result = (short)raw;
            return ok;
        }
    }

    public partial struct UInt16
    {
        public static ushort Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static ushort Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static ushort Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static ushort Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return (ushort)NumberParse.ParseInteger(s, style, provider, 16, false, "a UInt16");
        }

        public static bool TryParse(string s, out ushort result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out ushort result)
        {
            ulong raw;
            bool ok = NumberParse.TryParseInteger(s, style, provider, 16, false, out raw);
            result = (ushort)raw;
            return ok;
        }
    }

    public partial struct Int32
    {
        public static int Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static int Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static int Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static int Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return (int)NumberParse.ParseInteger(s, style, provider, 32, true, "an Int32");
        }

        public static bool TryParse(string s, out int result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out int result)
        {
            ulong raw;
            bool ok = NumberParse.TryParseInteger(s, style, provider, 32, true, out raw);
            result = (int)raw;
            return ok;
        }
    }

    public partial struct UInt32
    {
        public static uint Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static uint Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static uint Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static uint Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return (uint)NumberParse.ParseInteger(s, style, provider, 32, false, "a UInt32");
        }

        public static bool TryParse(string s, out uint result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out uint result)
        {
            ulong raw;
            bool ok = NumberParse.TryParseInteger(s, style, provider, 32, false, out raw);
            result = (uint)raw;
            return ok;
        }
    }

    public partial struct Int64
    {
        public static long Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static long Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static long Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static long Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return (long)NumberParse.ParseInteger(s, style, provider, 64, true, "an Int64");
        }

        public static bool TryParse(string s, out long result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out long result)
        {
            ulong raw;
            bool ok = NumberParse.TryParseInteger(s, style, provider, 64, true, out raw);
            result = (long)raw;
            return ok;
        }
    }

    public partial struct UInt64
    {
        public static ulong Parse(string s) { return Parse(s, NumberStyles.Integer, null); }
        public static ulong Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static ulong Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Integer, provider); }

        public static ulong Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            return NumberParse.ParseInteger(s, style, provider, 64, false, "a UInt64");
        }

        public static bool TryParse(string s, out ulong result) { return TryParse(s, NumberStyles.Integer, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out ulong result)
        {
            return NumberParse.TryParseInteger(s, style, provider, 64, false, out result);
        }
    }

    public partial struct Double
    {
        const NumberStyles FloatStyles = NumberStyles.Float | NumberStyles.AllowThousands;

        public static double Parse(string s) { return Parse(s, FloatStyles, null); }
        public static double Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static double Parse(string s, IFormatProvider provider) { return Parse(s, FloatStyles, provider); }

        public static double Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            NumberParse.ValidateFloating(style);
            if (s == null)
                throw new ArgumentNullException("s");
            double result;
            if (!TryRead(s, style, NumberParse.Info(provider), out result, null))
                throw NumberParse.Failure(NumberParse.BadFormat, null);
            return result;
        }

        public static bool TryParse(string s, out double result) { return TryParse(s, FloatStyles, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out double result)
        {
            NumberParse.ValidateFloating(style);
            result = 0;
            if (s == null)
                return false;
            if (TryRead(s, style, NumberParse.Info(provider), out result, null))
                return true;
            result = 0;
            return false;
        }

        // Overflow gives an infinity and underflow a zero, so only the syntax can fail. The
        // number read is handed back for a float's rounding.
        internal static unsafe bool TryRead(string s, NumberStyles style, NumberFormatInfo info, out double result, NumberParse.Number n)
        {
            if (n == null)
                n = new NumberParse.Number();
            if (!NumberParse.Read(s, style, info, NumberParse.Kind.Floating, n)) {
                n.Digits = null;
                switch (NumberParse.Special(s, info)) {
                case 1: result = PositiveInfinity; return true;
                case -1: result = NegativeInfinity; return true;
                case 0: result = NaN; return true;
                }
                result = 0;
                return false;
            }
            byte[] text = NumberParse.InvariantText(n);
            fixed (byte* p = text)
                return ParseImpl(p, out result);
        }
    }

    public partial struct Single
    {
        const NumberStyles FloatStyles = NumberStyles.Float | NumberStyles.AllowThousands;

        public static float Parse(string s) { return Parse(s, FloatStyles, null); }
        public static float Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static float Parse(string s, IFormatProvider provider) { return Parse(s, FloatStyles, provider); }

        public static float Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            NumberParse.ValidateFloating(style);
            if (s == null)
                throw new ArgumentNullException("s");
            float result;
            if (!TryRead(s, style, NumberParse.Info(provider), out result))
                throw NumberParse.Failure(NumberParse.BadFormat, null);
            return result;
        }

        public static bool TryParse(string s, out float result) { return TryParse(s, FloatStyles, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out float result)
        {
            NumberParse.ValidateFloating(style);
            result = 0;
            if (s == null)
                return false;
            if (TryRead(s, style, NumberParse.Info(provider), out result))
                return true;
            result = 0;
            return false;
        }

        // The nearest double rounded again to float is the nearest float except when that double
        // lies exactly halfway between two floats; then the digits decide which side the text is.
        static unsafe bool TryRead(string s, NumberStyles style, NumberFormatInfo info, out float result)
        {
            NumberParse.Number n = new NumberParse.Number();
            double d;
            result = 0;
            if (!Double.TryRead(s, style, info, out d, n))
                return false;
            result = (float)d;
            if (n.Digits == null || Double.IsNaN(d) || Double.IsInfinity(d) || (double)result == d)
                return true;
            // The float on the other side of d: one step away from zero when d lies beyond the
            // rounded value, else one step towards zero.
            float f = result;
            int fbits = *(int*)&f;
            bool beyond = Math.Abs(d) > Math.Abs((double)f);
            int gbits = beyond ? fbits + 1 : fbits - 1;
            float g = *(float*)&gbits;
            double half;
            if ((fbits & 0x7FFFFFFF) == 0x7F800000) {
                // Halfway between the largest float and the next power of two.
                int hbits = gbits - 1;
                float h = *(float*)&hbits;
                half = (double)g + ((double)g - (double)h) * 0.5;
            } else {
                half = ((double)f + (double)g) * 0.5;
            }
            if (half != d)
                return true;
            int side = NumberParse.CompareMagnitude(n, Math.Abs(d));
            if (side == 0)
                return true;
            float smaller = beyond ? f : g, larger = beyond ? g : f;
            result = side > 0 ? larger : smaller;
            return true;
        }
    }

    public partial struct Decimal
    {
        public static decimal Parse(string s) { return Parse(s, NumberStyles.Number, null); }
        public static decimal Parse(string s, NumberStyles style) { return Parse(s, style, null); }
        public static decimal Parse(string s, IFormatProvider provider) { return Parse(s, NumberStyles.Number, provider); }

        public static decimal Parse(string s, NumberStyles style, IFormatProvider provider)
        {
            NumberParse.ValidateFloating(style);
            if (s == null)
                throw new ArgumentNullException("s");
            decimal result;
            int status = TryRead(s, style, NumberParse.Info(provider), out result);
            if (status != NumberParse.Ok)
                throw NumberParse.Failure(status, "a Decimal");
            return result;
        }

        public static bool TryParse(string s, out decimal result) { return TryParse(s, NumberStyles.Number, null, out result); }

        public static bool TryParse(string s, NumberStyles style, IFormatProvider provider, out decimal result)
        {
            NumberParse.ValidateFloating(style);
            result = Zero;
            if (s == null)
                return false;
            if (TryRead(s, style, NumberParse.Info(provider), out result) == NumberParse.Ok)
                return true;
            result = Zero;
            return false;
        }

        static int TryRead(string s, NumberStyles style, NumberFormatInfo info, out decimal result)
        {
            result = Zero;
            NumberParse.Number n = new NumberParse.Number();
            if (!NumberParse.Read(s, style, info, NumberParse.Kind.Decimal, n))
                return NumberParse.BadFormat;
            return FromDigits(n, out result);
        }

        const string LargestMantissa = "79228162514264337593543950335";

        // The mantissa takes the integer part whole and then fraction digits down to the 28th
        // place, as many as 96 bits hold; the next digit rounds it, ties to even.
        static int FromDigits(NumberParse.Number n, out decimal result)
        {
            int count = n.Count, e = n.Scale;
            bool negative = n.Negative;
            result = Zero;
            if (count == 0) {
                result = new decimal(0, 0, 0, negative, (byte)(e >= 0 ? 0 : (e < -28 ? 28 : -e)));
                return NumberParse.Ok;
            }
            if (e > 29)
                return NumberParse.TooLarge;
            int kept = Math.Max(e, Math.Min(count, e + 28));
            if (kept < 0)
                kept = 0;
            if (kept > 29)
                kept = 29;
            char[] mantissa = new char[30];
            for (int i = 0; i < kept; i++)
                mantissa[i + 1] = i < count ? n.Digits[i] : '0';
            if (kept == 29 && String.CompareOrdinal(new string(mantissa, 1, 29), LargestMantissa) > 0)
                kept = 28;
            if (kept < e)
                return NumberParse.TooLarge;
            int scale = kept - e;
            bool roundUp = false;
            if (kept < count) {
                char next = n.Digits[kept];
                if (next > '5') {
                    roundUp = true;
                } else if (next == '5') {
                    roundUp = kept > 0 && ((mantissa[kept] - '0') & 1) != 0;
                    for (int i = kept + 1; i < count && !roundUp; i++)
                        if (n.Digits[i] != '0')
                            roundUp = true;
                }
            }
            int first = 1, length = kept;
            if (roundUp) {
                if (kept == 29 && new string(mantissa, 1, 29) == LargestMantissa) {
                    // 2^96 does not fit: one digit less, rounded up.
                    const string RoundedUp = "7922816251426433759354395034";
                    for (int i = 0; i < 28; i++)
                        mantissa[i + 1] = RoundedUp[i];
                    length = 28;
                    scale--;
                    if (scale < 0)
                        return NumberParse.TooLarge;
                } else {
                    int i = kept;
                    while (i >= 1 && mantissa[i] == '9')
                        mantissa[i--] = '0';
                    if (i >= 1) {
                        mantissa[i]++;
                    } else {
                        mantissa[0] = '1';
                        first = 0;
                        length++;
                    }
                }
            }
            if (scale > 28) {
                result = new decimal(0, 0, 0, negative, 28);
                return NumberParse.Ok;
            }
            if (length == 0) {
                result = new decimal(0, 0, 0, negative, (byte)scale);
                return NumberParse.Ok;
            }
            // Leading zeros make up a scale longer than the digits.
            string digits = new string(mantissa, first, length);
            uint before = 0;
            if (scale > length)
                digits = new string('0', scale - length) + digits;
            else
                before = (uint)(length - scale);
            if (string2decimal(out result, digits, before, negative ? 1 : 0) != 0)
                return NumberParse.TooLarge;
            return NumberParse.Ok;
        }
    }
}
