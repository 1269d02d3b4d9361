// Culture-aware text of the primitive numbers: standard and custom format strings, applied to a
// buffer of decimal digits. Binary floating-point values get exact decimal digits from a small
// big-integer conversion, so that rounding to any precision and the shortest round-trip form are
// both exact.
using System.Globalization;
using System.Runtime.CompilerServices;
using System.Text;

namespace System
{
    internal static unsafe class NumberFormatter
    {
        const int KindInteger = 0;
        const int KindDecimal = 1;
        const int KindFloating = 2;

        // Significant digits that custom formats use, and the widest shortest form that stays in
        // fixed notation, of double and float.
        const int DoubleCustomPrecision = 15;
        const int SingleCustomPrecision = 7;
        const int DoubleRoundTripDigits = 17;
        const int SingleRoundTripDigits = 9;

        // The patterns of the currency, percent and number formats. They live apart so that plain
        // integer text never builds them.
        static class Patterns
        {
            internal static readonly string[] PosCurrency = { "$#", "#$", "$ #", "# $" };
            internal static readonly string[] NegCurrency = {
                "($#)", "-$#", "$-#", "$#-", "(#$)", "-#$", "#-$", "#$-",
                "-# $", "-$ #", "# $-", "$ #-", "$ -#", "#- $", "($ #)", "(# $)", "$- #"
            };
            internal static readonly string[] PosPercent = { "# %", "#%", "%#", "% #" };
            internal static readonly string[] NegPercent = {
                "-# %", "-#%", "-%#", "%-#", "%#-", "#-%", "#%-", "-% #", "# %-", "% #-", "% -#", "#- %"
            };
            internal static readonly string[] NegNumber = { "(#)", "-#", "- #", "#-", "# -" };
        }

        // A decimal number: value = 0.d1d2d3... x 10^scale; digits past count read as NUL.
        sealed class Num
        {
            internal char[] dig;
            internal int count;
            internal int scale;
            internal bool negative;
            internal int kind;

            internal char D(int i)
            {
                return i >= 0 && i < count ? dig[i] : '\0';
            }
        }

        static ulong* mantissaBits;
        static int* tensExponent;
        static char* digitLower;
        static char* digitUpper;
        static ulong* tenPowers;

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void GetFormatterTables(out ulong* mantissaBitsTable, out int* tensExponentTable,
                                              out char* digitLowerTable, out char* digitUpperTable,
                                              out ulong* tenPowersList, out int* decHexDigits);

        static void Tables()
        {
            if (digitUpper != null)
                return;
            ulong* mantissa;
            int* tens;
            int* decHex;
            char* lower;
            char* upper;
            ulong* powers;
            GetFormatterTables(out mantissa, out tens, out lower, out upper, out powers, out decHex);
            mantissaBits = mantissa;
            tensExponent = tens;
            digitLower = lower;
            tenPowers = powers;
            digitUpper = upper;
        }

        static FormatException BadFormat()
        {
            return new FormatException("Format specifier was invalid.");
        }

        // A letter with an optional precision of up to nine digits is a standard format; anything
        // else is a custom one ('\0'). Null and "" mean "G".
        static char ParseFormatSpecifier(string format, out int digits)
        {
            digits = -1;
            if (format == null || format.Length == 0)
                return 'G';
            char c = format[0];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                int n = 0;
                int i = 1;
                while (i < format.Length && format[i] >= '0' && format[i] <= '9') {
                    if (n >= 100000000)
                        throw BadFormat();
                    n = n * 10 + (format[i++] - '0');
                }
                if (i >= format.Length || format[i] == '\0') {
                    digits = format.Length == 1 ? -1 : n;
                    return c;
                }
            }
            return c == '\0' ? 'G' : '\0';
        }

        // ---- integers ----

        // The text of ToString() without format or provider: digits and, below zero, the current
        // culture's negative sign. Neither the format tables nor a culture are built for it.
        internal static string FormatPlain(long value)
        {
            if (value >= 0)
                return DecimalText((ulong)value, 1, null);
            return DecimalText((ulong)(-(value + 1)) + 1, 1, NumberFormatInfo.CurrentNegativeSign);
        }

        internal static string FormatPlain(ulong value)
        {
            return DecimalText(value, 1, null);
        }

        internal static string FormatInt64(long value, int bytes, string format, IFormatProvider provider)
        {
            bool negative = value < 0;
            ulong magnitude = negative ? (ulong)(-(value + 1)) + 1 : (ulong)value;
            return FormatInteger(negative, magnitude, (ulong)value, bytes, format, provider);
        }

        internal static string FormatUInt64(ulong value, int bytes, string format, IFormatProvider provider)
        {
            return FormatInteger(false, value, value, bytes, format, provider);
        }

        static string NegativeSign(IFormatProvider provider)
        {
            return provider == null ? NumberFormatInfo.CurrentNegativeSign : NumberFormatInfo.GetInstance(provider).NegativeSign;
        }

        // Decimal ("D", "G" and none) and hexadecimal here; every other format in FormatIntegerGeneral.
        static string FormatInteger(bool negative, ulong magnitude, ulong bits, int bytes, string format, IFormatProvider provider)
        {
            if (format == null || format.Length == 0)
                return DecimalText(magnitude, 1, negative ? NegativeSign(provider) : null);
            int digits;
            char fmt = ParseFormatSpecifier(format, out digits);
            char upper = (char)(fmt & 0xFFDF);
            if (upper == 'G' ? digits < 1 : upper == 'D')
                return DecimalText(magnitude, digits, negative ? NegativeSign(provider) : null);
            if (upper == 'X') {
                if (bytes < 8)
                    bits &= (1UL << (bytes * 8)) - 1;
                return HexDigits(bits, fmt == 'X', digits);
            }
            return FormatIntegerGeneral(negative, magnitude, fmt, digits, format, provider);
        }

        static string FormatIntegerGeneral(bool negative, ulong magnitude, char fmt, int digits, string format, IFormatProvider provider)
        {
            NumberFormatInfo nfi = NumberFormatInfo.GetInstance(provider);
            string text = DecimalText(magnitude, 1, null);
            Num num = new Num();
            num.kind = KindInteger;
            num.negative = negative;
            num.dig = new char[text.Length + 1];
            if (magnitude != 0) {
                for (int i = 0; i < text.Length; i++)
                    num.dig[i] = text[i];
                num.count = text.Length;
                num.scale = text.Length;
                while (num.count > 0 && num.dig[num.count - 1] == '0')
                    num.count--;
            }
            StringBuilder sb = new StringBuilder();
            if (fmt != '\0')
                NumberToString(sb, num, fmt, digits, nfi);
            else
                NumberToStringFormat(sb, num, format, nfi);
            return sb.ToString();
        }

        // The sign (null for none), then the digits of value, zero-padded to minDigits, written
        // straight into the one string allocated.
        static string DecimalText(ulong value, int minDigits, string sign)
        {
            int count = 1;
            if (value > uint.MaxValue) {
                for (ulong v = value; v >= 10; v /= 10)
                    count++;
            } else {
                for (uint v = (uint)value; v >= 10; v /= 10)
                    count++;
            }
            if (count < minDigits)
                count = minDigits;
            int signLength = sign == null ? 0 : sign.Length;
            string s = String.InternalAllocateStr(signLength + count);
            fixed (char* start = s) {
                char* p = start + signLength + count;
                // Nine digits at a time until the rest fits 32-bit arithmetic.
                while (value > uint.MaxValue) {
                    ulong high = value / 1000000000;
                    uint chunk = (uint)(value - high * 1000000000);
                    value = high;
                    for (int i = 0; i < 9; i++) {
                        *--p = (char)('0' + chunk % 10);
                        chunk /= 10;
                    }
                }
                uint rest = (uint)value;
                do {
                    *--p = (char)('0' + rest % 10);
                    rest /= 10;
                } while (rest != 0);
                while (p > start + signLength)
                    *--p = '0';
                for (int i = 0; i < signLength; i++)
                    start[i] = sign[i];
            }
            return s;
        }

        static string HexDigits(ulong value, bool upper, int minDigits)
        {
            Tables();
            char* table = upper ? digitUpper : digitLower;
            char[] buf = new char[minDigits > 16 ? minDigits : 16];
            int pos = buf.Length;
            do {
                buf[--pos] = table[(int)(value & 15)];
                value >>= 4;
            } while (value != 0);
            while (buf.Length - pos < minDigits)
                buf[--pos] = '0';
            return new string(buf, pos, buf.Length - pos);
        }

        // ---- decimal ----

        internal static string FormatDecimal(uint lo, uint mid, uint hi, int decimalScale, bool negative,
                                             string format, IFormatProvider provider)
        {
            NumberFormatInfo nfi = NumberFormatInfo.GetInstance(provider);
            int digits;
            char fmt = ParseFormatSpecifier(format, out digits);
            Num num = new Num();
            num.kind = KindDecimal;
            num.negative = negative;
            uint[] w = new uint[] { lo, mid, hi };
            int len = hi != 0 ? 3 : (mid != 0 ? 2 : (lo != 0 ? 1 : 0));
            if (len == 0) {
                num.dig = new char[1];
                num.scale = -decimalScale;
            } else {
                int pos;
                char[] buf = BigToDecimal(w, len, out pos);
                // Trailing zeros stay: they are significant for the general format.
                num.count = buf.Length - pos;
                num.dig = new char[num.count + 1];
                Array.Copy(buf, pos, num.dig, 0, num.count);
                num.scale = num.count - decimalScale;
            }
            StringBuilder sb = new StringBuilder();
            if (fmt != '\0')
                NumberToString(sb, num, fmt, digits, nfi);
            else
                NumberToStringFormat(sb, num, format, nfi);
            return sb.ToString();
        }

        // ---- binary floating point ----

        internal static string FormatDouble(double value, string format, IFormatProvider provider)
        {
            return FormatIeee(*(ulong*)&value, 52, 11, DoubleCustomPrecision, DoubleRoundTripDigits, format, provider);
        }

        internal static string FormatSingle(float value, string format, IFormatProvider provider)
        {
            return FormatIeee(*(uint*)&value, 23, 8, SingleCustomPrecision, SingleRoundTripDigits, format, provider);
        }

        // An IEEE binary value of the given field widths, split into sign, m and e for FormatBinary.
        static string FormatIeee(ulong bits, int fractionBits, int exponentBits, int customPrecision,
                                 int roundTripDigits, string format, IFormatProvider provider)
        {
            bool negative = (bits >> (fractionBits + exponentBits)) != 0;
            int maxBiased = (1 << exponentBits) - 1;
            int biased = (int)((bits >> fractionBits) & (ulong)maxBiased);
            ulong fraction = bits & ((1UL << fractionBits) - 1);
            NumberFormatInfo nfi = NumberFormatInfo.GetInstance(provider);
            if (biased == maxBiased) {
                if (fraction != 0)
                    return nfi.NaNSymbol;
                return negative ? nfi.NegativeInfinitySymbol : nfi.PositiveInfinitySymbol;
            }
            // The exponent of the mantissa's last bit: 1075 for double, 150 for float.
            int bias = maxBiased / 2 + fractionBits;
            ulong m;
            int e;
            bool lowerCloser = false;
            if (biased == 0) {
                m = fraction;
                e = 1 - bias;
            } else {
                m = fraction | (1UL << fractionBits);
                e = biased - bias;
                lowerCloser = fraction == 0 && biased > 1;
            }
            return FormatBinary(m, e, lowerCloser, negative, customPrecision, roundTripDigits, format, nfi);
        }

        // The value m x 2^e; lowerCloser when the next smaller value is half as far as the next larger.
        static string FormatBinary(ulong m, int e, bool lowerCloser, bool negative, int customPrecision,
                                   int roundTripDigits, string format, NumberFormatInfo nfi)
        {
            int precision;
            char fmt = ParseFormatSpecifier(format, out precision);
            int maxDigits = precision;
            bool significant;
            if (fmt == '\0') {
                precision = customPrecision;
                significant = true;
            } else {
                switch (fmt) {
                case 'C': case 'c':
                    if (precision == -1)
                        precision = nfi.CurrencyDecimalDigits;
                    significant = false;
                    break;
                case 'E': case 'e':
                    if (precision == -1)
                        precision = 6;
                    precision++;
                    significant = true;
                    break;
                case 'F': case 'f': case 'N': case 'n':
                    if (precision == -1)
                        precision = nfi.NumberDecimalDigits;
                    significant = false;
                    break;
                case 'G': case 'g':
                    if (precision == 0)
                        precision = -1;
                    significant = true;
                    break;
                case 'P': case 'p':
                    if (precision == -1)
                        precision = nfi.PercentDecimalDigits;
                    precision += 2;
                    significant = false;
                    break;
                case 'R': case 'r':
                    precision = -1;
                    significant = true;
                    break;
                default:
                    throw BadFormat();
                }
            }
            Num num;
            if (m == 0) {
                num = new Num();
                num.dig = new char[1];
            } else if (precision == -1) {
                num = Shortest(m, e, lowerCloser);
            } else {
                num = Rounded(m, e, precision, significant);
                if (num == null) {
                    num = Exact(m, e);
                    RoundExact(num, significant ? precision : num.scale + precision);
                }
            }
            num.kind = KindFloating;
            num.negative = negative;
            StringBuilder sb = new StringBuilder();
            if (fmt != '\0') {
                if (precision == -1)
                    maxDigits = num.count > roundTripDigits ? num.count : roundTripDigits;
                NumberToString(sb, num, fmt, maxDigits, nfi);
            } else {
                NumberToStringFormat(sb, num, format, nfi);
            }
            return sb.ToString();
        }

        // ---- rounding through the formatter tables ----

        // The value m x 2^e rounded to `precision` significant digits (or decimals) from the
        // tables' 64-bit approximation of 2^(b - 1011) / 10^t (b the biased exponent): a hundred
        // times m x 2^e / 10^t lies in [A, A + 2) for the integer A computed below, so A's digits
        // decide the rounding unless its discarded tail is within 2 of a half or of a carry.
        // Null when undecided: the caller converts exactly.
        static Num Rounded(ulong m, int e, int precision, bool significant)
        {
            if (m == 0 || precision > 15)
                return null;
            while (m < (1UL << 52)) {
                m <<= 1;
                e--;
            }
            int biased = e + 1075;
            if (biased < 0 || biased > 2047)
                return null;
            Tables();
            ulong b = mantissaBits[biased];
            int t = tensExponent[biased];
            // P = m x b as hi x 2^64 + low, then A = floor(P x 100 / 2^64).
            ulong ml = (uint)m, mh = m >> 32, bl = (uint)b, bh = b >> 32;
            ulong p0 = ml * bl, p1 = ml * bh, p2 = mh * bl, p3 = mh * bh;
            ulong middle = (p0 >> 32) + (uint)p1 + (uint)p2;
            ulong hi = (middle >> 32) + (p1 >> 32) + (p2 >> 32) + p3;
            ulong low = (middle << 32) | (uint)p0;
            ulong lowTimes100 = (((low & 0xFFFFFFFFUL) * 100) >> 32) + (low >> 32) * 100;
            ulong a = hi * 100 + (lowTimes100 >> 32);
            string digits = DecimalText(a, 1, null);
            int n = digits.Length;
            int scale = n + t - 2;
            int keep = significant ? precision : scale + precision;
            if (keep < 1 || keep > n - 1 || n - keep > 18)
                return null;
            ulong unit = tenPowers[n - keep];
            ulong rest = a % unit;
            ulong half = unit / 2;
            bool up;
            if (rest + 2 <= half)
                up = false;
            else if (rest > half && rest + 2 <= unit)
                up = true;
            else
                return null;
            Num num = new Num();
            num.dig = new char[keep + 1];
            for (int i = 0; i < keep; i++)
                num.dig[i] = digits[i];
            num.scale = scale;
            int count = keep;
            if (up) {
                while (count > 0 && num.dig[count - 1] == '9')
                    count--;
                if (count == 0) {
                    num.dig[0] = '1';
                    count = 1;
                    num.scale++;
                } else {
                    num.dig[count - 1]++;
                }
            } else {
                while (count > 0 && num.dig[count - 1] == '0')
                    count--;
            }
            num.count = count;
            num.dig[count] = '\0';
            return num;
        }

        // ---- exact conversion ----

        // 5^k for 0 <= k <= 13 (the largest power of five in 32 bits).
        static uint FivePower(int k)
        {
            uint p = 1;
            while (k-- > 0)
                p *= 5;
            return p;
        }

        // The digits of m x 2^e (m > 0), trailing zeros dropped.
        static Num Exact(ulong m, int e)
        {
            int words = 4 + (e >= 0 ? e : 3 * -e) / 32;
            uint[] w = new uint[words];
            w[0] = (uint)m;
            w[1] = (uint)(m >> 32);
            int len = w[1] != 0 ? 2 : 1;
            if (e > 0) {
                len = ShiftLeft(w, len, e);
            } else if (e < 0) {
                // m x 2^e = m x 5^-e / 10^-e
                int k = -e;
                while (k >= 13) {
                    len = MultiplySmall(w, len, FivePower(13));
                    k -= 13;
                }
                if (k > 0)
                    len = MultiplySmall(w, len, FivePower(k));
            }
            int pos;
            char[] buf = BigToDecimal(w, len, out pos);
            int total = buf.Length - pos;
            int end = buf.Length;
            while (buf[end - 1] == '0')
                end--;
            Num num = new Num();
            num.count = end - pos;
            num.dig = new char[num.count + 1];
            Array.Copy(buf, pos, num.dig, 0, num.count);
            num.scale = total + (e < 0 ? e : 0);
            return num;
        }

        static int MultiplySmall(uint[] w, int len, uint factor)
        {
            ulong carry = 0;
            for (int i = 0; i < len; i++) {
                ulong p = (ulong)w[i] * factor + carry;
                w[i] = (uint)p;
                carry = p >> 32;
            }
            if (carry != 0)
                w[len++] = (uint)carry;
            return len;
        }

        static int ShiftLeft(uint[] w, int len, int shift)
        {
            int wordShift = shift >> 5;
            int bitShift = shift & 31;
            if (bitShift != 0) {
                uint carry = 0;
                for (int i = 0; i < len; i++) {
                    uint v = w[i];
                    w[i] = (v << bitShift) | carry;
                    carry = v >> (32 - bitShift);
                }
                if (carry != 0)
                    w[len++] = carry;
            }
            if (wordShift != 0) {
                for (int i = len - 1; i >= 0; i--)
                    w[i + wordShift] = w[i];
                for (int i = 0; i < wordShift; i++)
                    w[i] = 0;
                len += wordShift;
            }
            return len;
        }

        // The decimal digits of a non-zero big integer (destroyed), in buf[pos..].
        static char[] BigToDecimal(uint[] w, int len, out int pos)
        {
            Tables();
            ulong billion = tenPowers[9];
            char[] buf = new char[len * 10 + 10];
            pos = buf.Length;
            while (len > 0) {
                ulong rem = 0;
                for (int i = len - 1; i >= 0; i--) {
                    ulong cur = (rem << 32) | w[i];
                    w[i] = (uint)(cur / billion);
                    rem = cur % billion;
                }
                while (len > 0 && w[len - 1] == 0)
                    len--;
                uint r = (uint)rem;
                if (len > 0) {
                    for (int j = 0; j < 9; j++) {
                        buf[--pos] = (char)('0' + r % 10);
                        r /= 10;
                    }
                } else {
                    while (r != 0) {
                        buf[--pos] = (char)('0' + r % 10);
                        r /= 10;
                    }
                }
            }
            return buf;
        }

        // Keeps the digits before pos, rounding the exact value half to even.
        static void RoundExact(Num num, int pos)
        {
            if (pos >= num.count)
                return;
            if (pos < 0) {
                num.count = 0;
                num.scale = 0;
                num.dig[0] = '\0';
                return;
            }
            char d = num.dig[pos];
            bool up;
            if (d != '5')
                up = d > '5';
            else if (pos + 1 < num.count)
                up = true;
            else
                up = pos > 0 && ((num.dig[pos - 1] - '0') & 1) != 0;
            int i = pos;
            if (up) {
                while (i > 0 && num.dig[i - 1] == '9')
                    i--;
                if (i == 0) {
                    num.dig[0] = '1';
                    i = 1;
                    num.scale++;
                } else {
                    num.dig[i - 1]++;
                }
            } else {
                while (i > 0 && num.dig[i - 1] == '0')
                    i--;
            }
            if (i == 0)
                num.scale = 0;
            num.count = i;
            num.dig[i] = '\0';
        }

        // The fewest digits that read back as the same value: the first length at which the value
        // truncated or rounded up lies strictly between the midpoints to the neighbours (or on one,
        // when the mantissa is even, as reading rounds ties to even); the nearer one if both do.
        static Num Shortest(ulong m, int e, bool lowerCloser)
        {
            Num v = Exact(m, e);
            Num high = Exact(2 * m + 1, e - 1);
            Num low = lowerCloser ? Exact(4 * m - 1, e - 2) : Exact(2 * m - 1, e - 1);
            bool inclusive = (m & 1) == 0;
            char[] cand = new char[v.count + 2];
            for (int n = 1; n < v.count; n++) {
                // Truncated candidate.
                Array.Copy(v.dig, 0, cand, 0, n);
                int c = Compare(cand, n, v.scale, low);
                bool downOk = c > 0 || (inclusive && c == 0);
                // Rounded-up candidate.
                char[] upDig = new char[n + 1];
                Array.Copy(v.dig, 0, upDig, 0, n);
                int upScale = v.scale;
                int i = n;
                while (i > 0 && upDig[i - 1] == '9')
                    i--;
                int upCount;
                if (i == 0) {
                    upDig[0] = '1';
                    upCount = 1;
                    upScale++;
                } else {
                    upDig[i - 1]++;
                    upCount = i;
                }
                c = Compare(upDig, upCount, upScale, high);
                bool upOk = c < 0 || (inclusive && c == 0);
                if (!downOk && !upOk)
                    continue;
                bool takeUp;
                if (downOk && upOk) {
                    char next = v.dig[n];
                    if (next != '5')
                        takeUp = next > '5';
                    else if (n + 1 < v.count)
                        takeUp = true;
                    else
                        takeUp = ((v.dig[n - 1] - '0') & 1) != 0;
                } else {
                    takeUp = upOk;
                }
                Num r = new Num();
                if (takeUp) {
                    r.dig = upDig;
                    r.count = upCount;
                    r.scale = upScale;
                } else {
                    r.dig = new char[n + 1];
                    Array.Copy(v.dig, 0, r.dig, 0, n);
                    r.count = n;
                    r.scale = v.scale;
                    while (r.count > 1 && r.dig[r.count - 1] == '0')
                        r.count--;
                }
                r.dig[r.count] = '\0';
                return r;
            }
            return v;
        }

        // Compares two positive decimals given as normalised digits and scale.
        static int Compare(char[] a, int aCount, int aScale, Num b)
        {
            if (aScale != b.scale)
                return aScale > b.scale ? 1 : -1;
            int n = aCount > b.count ? aCount : b.count;
            for (int i = 0; i < n; i++) {
                char x = i < aCount ? a[i] : '0';
                char y = i < b.count ? b.dig[i] : '0';
                if (x != y)
                    return x > y ? 1 : -1;
            }
            return 0;
        }

        // ---- standard formats ----

        static void NumberToString(StringBuilder sb, Num num, char format, int maxDigits, NumberFormatInfo nfi)
        {
            bool exact = num.kind == KindFloating;
            switch (format) {
            case 'C': case 'c': {
                if (maxDigits < 0)
                    maxDigits = nfi.CurrencyDecimalDigits;
                RoundNumber(num, num.scale + maxDigits, exact);
                string pattern = num.negative ? Patterns.NegCurrency[nfi.CurrencyNegativePattern]
                                              : Patterns.PosCurrency[nfi.CurrencyPositivePattern];
                for (int i = 0; i < pattern.Length; i++) {
                    char ch = pattern[i];
                    if (ch == '#')
                        FormatFixed(sb, num, maxDigits, nfi.CurrencyGroupSizes, nfi.CurrencyDecimalSeparator, nfi.CurrencyGroupSeparator);
                    else if (ch == '-')
                        sb.Append(nfi.NegativeSign);
                    else if (ch == '$')
                        sb.Append(nfi.CurrencySymbol);
                    else
                        sb.Append(ch);
                }
                return;
            }
            case 'F': case 'f':
                if (maxDigits < 0)
                    maxDigits = nfi.NumberDecimalDigits;
                RoundNumber(num, num.scale + maxDigits, exact);
                if (num.negative)
                    sb.Append(nfi.NegativeSign);
                FormatFixed(sb, num, maxDigits, null, nfi.NumberDecimalSeparator, null);
                return;
            case 'N': case 'n': {
                if (maxDigits < 0)
                    maxDigits = nfi.NumberDecimalDigits;
                RoundNumber(num, num.scale + maxDigits, exact);
                string pattern = num.negative ? Patterns.NegNumber[nfi.NumberNegativePattern] : "#";
                for (int i = 0; i < pattern.Length; i++) {
                    char ch = pattern[i];
                    if (ch == '#')
                        FormatFixed(sb, num, maxDigits, nfi.NumberGroupSizes, nfi.NumberDecimalSeparator, nfi.NumberGroupSeparator);
                    else if (ch == '-')
                        sb.Append(nfi.NegativeSign);
                    else
                        sb.Append(ch);
                }
                return;
            }
            case 'E': case 'e':
                if (maxDigits < 0)
                    maxDigits = 6;
                maxDigits++;
                RoundNumber(num, maxDigits, exact);
                if (num.negative)
                    sb.Append(nfi.NegativeSign);
                FormatScientific(sb, num, maxDigits, nfi, format);
                return;
            case 'G': case 'g': case 'R': case 'r': {
                char expChar = format == 'G' || format == 'R' ? 'E' : 'e';
                bool noRounding = false;
                if (maxDigits < 1) {
                    if (num.kind == KindDecimal && maxDigits == -1) {
                        // A decimal keeps its trailing zeros; zero prints without a sign.
                        noRounding = true;
                        if (num.count != 0 && num.negative)
                            sb.Append(nfi.NegativeSign);
                        FormatGeneral(sb, num, maxDigits, nfi, expChar, true);
                        return;
                    }
                    maxDigits = num.count;
                }
                RoundNumber(num, maxDigits, exact);
                if (num.negative)
                    sb.Append(nfi.NegativeSign);
                FormatGeneral(sb, num, maxDigits, nfi, expChar, noRounding);
                return;
            }
            case 'P': case 'p': {
                if (maxDigits < 0)
                    maxDigits = nfi.PercentDecimalDigits;
                num.scale += 2;
                RoundNumber(num, num.scale + maxDigits, exact);
                string pattern = num.negative ? Patterns.NegPercent[nfi.PercentNegativePattern]
                                              : Patterns.PosPercent[nfi.PercentPositivePattern];
                for (int i = 0; i < pattern.Length; i++) {
                    char ch = pattern[i];
                    if (ch == '#')
                        FormatFixed(sb, num, maxDigits, nfi.PercentGroupSizes, nfi.PercentDecimalSeparator, nfi.PercentGroupSeparator);
                    else if (ch == '-')
                        sb.Append(nfi.NegativeSign);
                    else if (ch == '%')
                        sb.Append(nfi.PercentSymbol);
                    else
                        sb.Append(ch);
                }
                return;
            }
            }
            throw BadFormat();
        }

        // Keeps the digits before pos, rounding half up unless the digits are already exact.
        static void RoundNumber(Num num, int pos, bool exact)
        {
            int i = 0;
            while (i < pos && i < num.count)
                i++;
            if (i == pos && !exact && i < num.count && num.dig[i] >= '5') {
                while (i > 0 && num.dig[i - 1] == '9')
                    i--;
                if (i > 0) {
                    num.dig[i - 1]++;
                } else {
                    num.scale++;
                    num.dig[0] = '1';
                    i = 1;
                }
            } else {
                while (i > 0 && num.dig[i - 1] == '0')
                    i--;
            }
            if (i == 0) {
                // Only floating point has a negative zero.
                if (num.kind != KindFloating)
                    num.negative = false;
                num.scale = 0;
            }
            num.count = i;
            if (i < num.dig.Length)
                num.dig[i] = '\0';
        }

        static void FormatGeneral(StringBuilder sb, Num num, int maxDigits, NumberFormatInfo nfi, char expChar, bool suppressScientific)
        {
            int digPos = num.scale;
            bool scientific = false;
            if (!suppressScientific && (digPos > maxDigits || digPos < -3)) {
                digPos = 1;
                scientific = true;
            }
            int cur = 0;
            if (digPos > 0) {
                do {
                    sb.Append(cur < num.count ? num.dig[cur++] : '0');
                } while (--digPos > 0);
            } else {
                sb.Append('0');
            }
            if (cur < num.count || digPos < 0) {
                sb.Append(nfi.NumberDecimalSeparator);
                while (digPos < 0) {
                    sb.Append('0');
                    digPos++;
                }
                while (cur < num.count)
                    sb.Append(num.dig[cur++]);
            }
            if (scientific)
                FormatExponent(sb, nfi, num.scale - 1, expChar, 2, true);
        }

        static void FormatScientific(StringBuilder sb, Num num, int maxDigits, NumberFormatInfo nfi, char expChar)
        {
            int cur = 0;
            sb.Append(cur < num.count ? num.dig[cur++] : '0');
            if (maxDigits != 1)
                sb.Append(nfi.NumberDecimalSeparator);
            while (--maxDigits > 0)
                sb.Append(cur < num.count ? num.dig[cur++] : '0');
            int e = num.count == 0 ? 0 : num.scale - 1;
            FormatExponent(sb, nfi, e, expChar, 3, true);
        }

        static void FormatExponent(StringBuilder sb, NumberFormatInfo nfi, int value, char expChar, int minDigits, bool positiveSign)
        {
            sb.Append(expChar);
            if (value < 0) {
                sb.Append(nfi.NegativeSign);
                value = -value;
            } else if (positiveSign) {
                sb.Append(nfi.PositiveSign);
            }
            sb.Append(DecimalText((ulong)value, minDigits, null));
        }

        static void FormatFixed(StringBuilder sb, Num num, int maxDigits, int[] groups, string decimalSeparator, string groupSeparator)
        {
            int digPos = num.scale;
            int cur = 0;
            if (digPos > 0) {
                char[] intDigits = new char[digPos];
                for (int i = 0; i < digPos; i++)
                    intDigits[i] = i < num.count ? num.dig[i] : '0';
                cur = digPos < num.count ? digPos : num.count;
                if (groups != null && groups.Length > 0 && groups[0] > 0) {
                    // Group from the right; the last size repeats, a size of 0 ends grouping.
                    int[] seps = new int[digPos];
                    int sepCount = 0;
                    int index = 0;
                    int size = groups[0];
                    int boundary = size;
                    while (size > 0 && boundary < digPos) {
                        seps[sepCount++] = digPos - boundary;
                        if (index < groups.Length - 1)
                            index++;
                        size = groups[index];
                        boundary += size;
                    }
                    int next = sepCount - 1;
                    for (int i = 0; i < digPos; i++) {
                        if (next >= 0 && seps[next] == i) {
                            sb.Append(groupSeparator);
                            next--;
                        }
                        sb.Append(intDigits[i]);
                    }
                } else {
                    sb.Append(intDigits);
                }
                digPos = 0;
            } else {
                sb.Append('0');
            }
            if (maxDigits > 0) {
                sb.Append(decimalSeparator);
                if (digPos < 0) {
                    int zeros = -digPos < maxDigits ? -digPos : maxDigits;
                    sb.Append('0', zeros);
                    maxDigits -= zeros;
                }
                while (maxDigits > 0) {
                    sb.Append(cur < num.count ? num.dig[cur++] : '0');
                    maxDigits--;
                }
            }
        }

        // ---- custom formats ----

        // The start of section 1 (negative) or 2 (zero), or 0 when the format has none.
        static int FindSection(string format, int section)
        {
            if (section == 0)
                return 0;
            int src = 0;
            while (true) {
                if (src >= format.Length)
                    return 0;
                char ch = format[src++];
                switch (ch) {
                case '\'':
                case '"':
                    while (src < format.Length && format[src] != '\0' && format[src++] != ch) {
                    }
                    break;
                case '\\':
                    if (src < format.Length && format[src] != '\0')
                        src++;
                    break;
                case ';':
                    if (--section != 0)
                        break;
                    if (src < format.Length && format[src] != '\0' && format[src] != ';')
                        return src;
                    return 0;
                case '\0':
                    return 0;
                }
            }
        }

        static void NumberToStringFormat(StringBuilder sb, Num num, string format, NumberFormatInfo nfi)
        {
            int digitCount, decimalPos, firstDigit, lastDigit, thousandPos, scaleAdjust, src;
            int thousandCount = 0;
            bool scientific, thousandSeps;
            char ch;
            int section = FindSection(format, num.count == 0 ? 2 : (num.negative ? 1 : 0));
            while (true) {
                digitCount = 0;
                decimalPos = -1;
                firstDigit = 0x7FFFFFFF;
                lastDigit = 0;
                scientific = false;
                thousandPos = -1;
                thousandSeps = false;
                scaleAdjust = 0;
                src = section;
                while (src < format.Length && (ch = format[src++]) != '\0' && ch != ';') {
                    switch (ch) {
                    case '#':
                        digitCount++;
                        break;
                    case '0':
                        if (firstDigit == 0x7FFFFFFF)
                            firstDigit = digitCount;
                        digitCount++;
                        lastDigit = digitCount;
                        break;
                    case '.':
                        if (decimalPos < 0)
                            decimalPos = digitCount;
                        break;
                    case ',':
                        if (digitCount > 0 && decimalPos < 0) {
                            if (thousandPos >= 0) {
                                if (thousandPos == digitCount) {
                                    thousandCount++;
                                    break;
                                }
                                thousandSeps = true;
                            }
                            thousandPos = digitCount;
                            thousandCount = 1;
                        }
                        break;
                    case '%':
                        scaleAdjust += 2;
                        break;
                    case '\u2030':
                        scaleAdjust += 3;
                        break;
                    case '\'':
                    case '"':
                        while (src < format.Length && format[src] != '\0' && format[src++] != ch) {
                        }
                        break;
                    case '\\':
                        if (src < format.Length && format[src] != '\0')
                            src++;
                        break;
                    case 'E':
                    case 'e':
                        if ((src < format.Length && format[src] == '0') ||
                            (src + 1 < format.Length && (format[src] == '+' || format[src] == '-') && format[src + 1] == '0')) {
                            while (++src < format.Length && format[src] == '0') {
                            }
                            scientific = true;
                        }
                        break;
                    }
                }
                if (decimalPos < 0)
                    decimalPos = digitCount;
                if (thousandPos >= 0) {
                    if (thousandPos == decimalPos)
                        scaleAdjust -= thousandCount * 3;
                    else
                        thousandSeps = true;
                }
                if (num.count != 0) {
                    num.scale += scaleAdjust;
                    int pos = scientific ? digitCount : num.scale + digitCount - decimalPos;
                    RoundNumber(num, pos, false);
                    if (num.count == 0) {
                        src = FindSection(format, 2);
                        if (src != section) {
                            section = src;
                            continue;
                        }
                    }
                } else {
                    if (num.kind != KindFloating)
                        num.negative = false;
                    num.scale = 0;
                }
                break;
            }

            firstDigit = firstDigit < decimalPos ? decimalPos - firstDigit : 0;
            lastDigit = lastDigit > decimalPos ? decimalPos - lastDigit : 0;
            int digPos, adjust;
            if (scientific) {
                digPos = decimalPos;
                adjust = 0;
            } else {
                digPos = num.scale > decimalPos ? num.scale : decimalPos;
                adjust = num.scale - decimalPos;
            }
            src = section;

            // Positions (counted from the decimal point) after which a group separator goes.
            int[] sepPos = new int[4];
            int sepCtr = -1;
            if (thousandSeps) {
                int[] groups = nfi.NumberGroupSizes;
                if (groups.Length == 0) {
                    thousandSeps = false;
                } else {
                    int index = 0;
                    int total = groups[0];
                    int size = total;
                    int totalDigits = digPos + (adjust < 0 ? adjust : 0);
                    int numDigits = firstDigit > totalDigits ? firstDigit : totalDigits;
                    while (numDigits > total) {
                        if (size == 0)
                            break;
                        ++sepCtr;
                        if (sepCtr >= sepPos.Length) {
                            int[] grown = new int[sepPos.Length * 2];
                            Array.Copy(sepPos, grown, sepPos.Length);
                            sepPos = grown;
                        }
                        sepPos[sepCtr] = total;
                        if (index < groups.Length - 1) {
                            index++;
                            size = groups[index];
                        }
                        total += size;
                    }
                }
            }

            int start = sb.Length;
            if (num.negative && section == 0 && num.scale != 0)
                sb.Append(nfi.NegativeSign);
            bool decimalWritten = false;
            int cur = 0;
            string groupSeparator = nfi.NumberGroupSeparator;
            while (src < format.Length && (ch = format[src++]) != '\0' && ch != ';') {
                if (adjust > 0 && (ch == '#' || ch == '0' || ch == '.')) {
                    while (adjust > 0) {
                        sb.Append(cur < num.count ? num.dig[cur++] : '0');
                        if (thousandSeps && digPos > 1 && sepCtr >= 0 && digPos == sepPos[sepCtr] + 1) {
                            sb.Append(groupSeparator);
                            sepCtr--;
                        }
                        digPos--;
                        adjust--;
                    }
                }
                switch (ch) {
                case '#':
                case '0': {
                    char d;
                    if (adjust < 0) {
                        adjust++;
                        d = digPos <= firstDigit ? '0' : '\0';
                    } else {
                        d = cur < num.count ? num.dig[cur++] : (digPos > lastDigit ? '0' : '\0');
                    }
                    if (d != '\0') {
                        sb.Append(d);
                        if (thousandSeps && digPos > 1 && sepCtr >= 0 && digPos == sepPos[sepCtr] + 1) {
                            sb.Append(groupSeparator);
                            sepCtr--;
                        }
                    }
                    digPos--;
                    break;
                }
                case '.':
                    if (digPos != 0 || decimalWritten)
                        break;
                    if (lastDigit < 0 || (decimalPos < digitCount && cur < num.count)) {
                        sb.Append(nfi.NumberDecimalSeparator);
                        decimalWritten = true;
                    }
                    break;
                case '\u2030':
                    sb.Append(nfi.PerMilleSymbol);
                    break;
                case '%':
                    sb.Append(nfi.PercentSymbol);
                    break;
                case ',':
                    break;
                case '\'':
                case '"':
                    while (src < format.Length && format[src] != '\0' && format[src] != ch)
                        sb.Append(format[src++]);
                    if (src < format.Length && format[src] != '\0')
                        src++;
                    break;
                case '\\':
                    if (src < format.Length && format[src] != '\0')
                        sb.Append(format[src++]);
                    break;
                case 'E':
                case 'e': {
                    bool positiveSign = false;
                    int i = 0;
                    if (scientific) {
                        if (src < format.Length && format[src] == '0') {
                            i++;
                        } else if (src + 1 < format.Length && format[src] == '+' && format[src + 1] == '0') {
                            positiveSign = true;
                        } else if (src + 1 < format.Length && format[src] == '-' && format[src + 1] == '0') {
                        } else {
                            sb.Append(ch);
                            break;
                        }
                        while (++src < format.Length && format[src] == '0')
                            i++;
                        if (i > 10)
                            i = 10;
                        int exp = num.count == 0 ? 0 : num.scale - decimalPos;
                        FormatExponent(sb, nfi, exp, ch, i, positiveSign);
                        scientific = false;
                    } else {
                        sb.Append(ch);
                        if (src < format.Length) {
                            if (format[src] == '+' || format[src] == '-')
                                sb.Append(format[src++]);
                            while (src < format.Length && format[src] == '0')
                                sb.Append(format[src++]);
                        }
                    }
                    break;
                }
                default:
                    sb.Append(ch);
                    break;
                }
            }
            if (num.negative && section == 0 && num.scale == 0 && sb.Length > start)
                sb.Insert(start, nfi.NegativeSign);
        }
    }
}
