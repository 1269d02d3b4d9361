// Number-to-text conversion, done in managed code.
namespace System
{
    internal static class Number
    {
        internal static string Int64ToString(long value)
        {
            if (value >= 0)
                return UInt64ToString((ulong)value);
            // The magnitude of the smallest value does not fit a long; go through ulong.
            ulong magnitude = (ulong)(-(value + 1)) + 1;
            return Digits(magnitude, true);
        }

        internal static string UInt64ToString(ulong value)
        {
            return Digits(value, false);
        }

        private static string Digits(ulong value, bool negative)
        {
            char[] buf = new char[21];
            int pos = buf.Length;
            do {
                buf[--pos] = (char)('0' + (int)(value % 10));
                value /= 10;
            } while (value != 0);
            if (negative)
                buf[--pos] = '-';
            return new string(buf, pos, buf.Length - pos);
        }

        // Shortest form with at most `precision` significant digits, in the general format:
        // fixed notation for exponents -5 .. precision-1, otherwise scientific ("E+XX").
        internal static string DoubleToString(double value, int precision)
        {
            if (double.IsNaN(value))
                return "NaN";
            if (value == 1.0 / 0.0)
                return "Infinity";
            if (value == -1.0 / 0.0)
                return "-Infinity";
            if (value == 0.0)
                return "0";
            bool negative = value < 0;
            if (negative)
                value = -value;

            // Scale into [1, 10) and remember the decimal exponent.
            int exponent = 0;
            while (value >= 1e16) {
                value /= 1e16;
                exponent += 16;
            }
            while (value >= 10.0) {
                value /= 10.0;
                exponent++;
            }
            while (value < 1e-16) {
                value *= 1e16;
                exponent -= 16;
            }
            while (value < 1.0) {
                value *= 10.0;
                exponent--;
            }

            int[] digits = new int[precision + 1];
            for (int i = 0; i <= precision; i++) {
                int d = (int)value;
                if (d > 9)
                    d = 9;
                digits[i] = d;
                value = (value - d) * 10.0;
            }
            // Round to `precision` digits.
            int count = precision;
            if (digits[precision] >= 5) {
                int j = precision - 1;
                while (j >= 0) {
                    digits[j]++;
                    if (digits[j] < 10)
                        break;
                    digits[j] = 0;
                    j--;
                }
                if (j < 0) {
                    for (int k = precision - 1; k > 0; k--)
                        digits[k] = digits[k - 1];
                    digits[0] = 1;
                    exponent++;
                }
            }
            while (count > 1 && digits[count - 1] == 0)
                count--;

            char[] buf = new char[precision + 32];
            int pos = 0;
            if (negative)
                buf[pos++] = '-';
            if (exponent >= -5 && exponent < precision) {
                if (exponent < 0) {
                    buf[pos++] = '0';
                    buf[pos++] = '.';
                    for (int i = -1; i > exponent; i--)
                        buf[pos++] = '0';
                    for (int i = 0; i < count; i++)
                        buf[pos++] = (char)('0' + digits[i]);
                } else {
                    for (int i = 0; i <= exponent; i++)
                        buf[pos++] = (char)('0' + (i < count ? digits[i] : 0));
                    if (count > exponent + 1) {
                        buf[pos++] = '.';
                        for (int i = exponent + 1; i < count; i++)
                            buf[pos++] = (char)('0' + digits[i]);
                    }
                }
            } else {
                buf[pos++] = (char)('0' + digits[0]);
                if (count > 1) {
                    buf[pos++] = '.';
                    for (int i = 1; i < count; i++)
                        buf[pos++] = (char)('0' + digits[i]);
                }
                buf[pos++] = 'E';
                buf[pos++] = exponent < 0 ? '-' : '+';
                int e = exponent < 0 ? -exponent : exponent;
                string es = Int64ToString(e);
                if (es.Length < 2)
                    buf[pos++] = '0';
                for (int i = 0; i < es.Length; i++)
                    buf[pos++] = es[i];
            }
            return new string(buf, 0, pos);
        }
    }
}
