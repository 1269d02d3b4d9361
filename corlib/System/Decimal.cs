using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    // A 96-bit mantissa with a decimal scale 0..28 and a sign. The field order is the native
    // record's (flags, hi, lo, mid); the arithmetic is native and reports failures as codes.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Decimal : IComparable, IFormattable, IComparable<decimal>, IEquatable<decimal>
    {
        const uint SignMask = 0x80000000u;
        const int ScaleShift = 16;
        const int CodeOverflow = 2;
        const int CodeDivideByZero = 5;
        // Significant digits kept when converting from the binary types.
        const int DoubleDigits = 15;
        const int SingleDigits = 7;

        public static readonly decimal Zero = new decimal(0, 0, 0, false, 0);
        public static readonly decimal One = new decimal(1, 0, 0, false, 0);
        public static readonly decimal MinusOne = new decimal(1, 0, 0, true, 0);
        public static readonly decimal MaxValue = new decimal(-1, -1, -1, false, 0);
        public static readonly decimal MinValue = new decimal(-1, -1, -1, true, 0);

        private uint flags;
        private uint hi;
        private uint lo;
        private uint mid;

        public Decimal(int lo, int mid, int hi, bool isNegative, byte scale)
        {
            if (scale > 28)
                throw new ArgumentOutOfRangeException("scale");
            this.lo = (uint)lo;
            this.mid = (uint)mid;
            this.hi = (uint)hi;
            this.flags = ((uint)scale << ScaleShift) | (isNegative ? SignMask : 0);
        }

        public Decimal(int value)
        {
            hi = mid = 0;
            if (value < 0) {
                flags = SignMask;
                lo = (uint)(-(long)value);
            } else {
                flags = 0;
                lo = (uint)value;
            }
        }

        public Decimal(uint value)
        {
            flags = hi = mid = 0;
            lo = value;
        }

        public Decimal(long value)
        {
            hi = 0;
            ulong magnitude;
            if (value < 0) {
                flags = SignMask;
                magnitude = (ulong)(-(value + 1)) + 1;
            } else {
                flags = 0;
                magnitude = (ulong)value;
            }
            lo = (uint)magnitude;
            mid = (uint)(magnitude >> 32);
        }

        public Decimal(ulong value)
        {
            flags = hi = 0;
            lo = (uint)value;
            mid = (uint)(value >> 32);
        }

        public Decimal(double value)
        {
            flags = hi = lo = mid = 0;
            if (double2decimal(out this, value, DoubleDigits) != 0)
                throw new OverflowException("Value was either too large or too small for a Decimal.");
        }

        public Decimal(float value)
        {
            flags = hi = lo = mid = 0;
            if (double2decimal(out this, value, SingleDigits) != 0)
                throw new OverflowException("Value was either too large or too small for a Decimal.");
        }

        public Decimal(int[] bits)
        {
            if (bits == null)
                throw new ArgumentNullException("bits");
            if (bits.Length != 4 || (bits[3] & 0x7F00FFFF) != 0 || ((bits[3] >> ScaleShift) & 0xFF) > 28)
                throw new ArgumentException("Decimal byte array constructor requires an array of length four containing valid decimal bytes.");
            lo = (uint)bits[0];
            mid = (uint)bits[1];
            hi = (uint)bits[2];
            flags = (uint)bits[3];
        }

        internal int Scale { get { return (int)((flags >> ScaleShift) & 0xFF); } }
        internal bool IsNegative { get { return (flags & SignMask) != 0; } }
        bool IsZero { get { return lo == 0 && mid == 0 && hi == 0; } }

        public static int[] GetBits(decimal d)
        {
            return new int[] { (int)d.lo, (int)d.mid, (int)d.hi, (int)d.flags };
        }

        static void Check(int code)
        {
            if (code == 0)
                return;
            if (code == CodeDivideByZero)
                throw new DivideByZeroException("Attempted to divide by zero.");
            throw new OverflowException("Value was either too large or too small for a Decimal.");
        }

        public static decimal Add(decimal d1, decimal d2)
        {
            Check(decimalIncr(ref d1, ref d2));
            return d1;
        }

        public static decimal Subtract(decimal d1, decimal d2)
        {
            d2.flags ^= SignMask;
            Check(decimalIncr(ref d1, ref d2));
            return d1;
        }

        public static decimal Multiply(decimal d1, decimal d2)
        {
            Check(decimalMult(ref d1, ref d2));
            return d1;
        }

        public static decimal Divide(decimal d1, decimal d2)
        {
            // A zero dividend leaves the result as passed: pass a zero.
            decimal result = Zero;
            Check(decimalDiv(out result, ref d1, ref d2));
            if (d1.IsZero) {
                // Zero keeps the scale the operands give it (at least 0) and the sign of the quotient.
                int scale = d1.Scale - d2.Scale;
                result.flags = ((uint)(scale < 0 ? 0 : scale) << ScaleShift) | ((d1.flags ^ d2.flags) & SignMask);
            }
            return result;
        }

        public static decimal Remainder(decimal d1, decimal d2)
        {
            if (d2.IsZero)
                throw new DivideByZeroException("Attempted to divide by zero.");
            decimal r = d1, y = d2;
            r.flags &= ~SignMask;
            y.flags &= ~SignMask;
            // A dividend smaller than the divisor is the remainder as it is.
            if (decimalCompare(ref r, ref y) < 0)
                return d1;
            // Exactly, on integers at the larger scale: the remainder keeps that scale and the
            // dividend's sign.
            int scale = d1.Scale > d2.Scale ? d1.Scale : d2.Scale;
            uint[] rest = Modulo(Scaled(d1, scale - d1.Scale), Scaled(d2, scale - d2.Scale));
            if (rest[3] != 0 || rest[4] != 0 || rest[5] != 0 || rest[6] != 0)
                throw new OverflowException("Value was either too large or too small for a Decimal.");
            decimal result = Zero;
            result.lo = rest[0];
            result.mid = rest[1];
            result.hi = rest[2];
            result.flags = ((uint)scale << ScaleShift) | (d1.flags & SignMask);
            return result;
        }

        const int WideWords = 7;

        // The mantissa times 10^k as a 224-bit integer, lowest word first.
        static uint[] Scaled(decimal d, int k)
        {
            uint[] w = new uint[WideWords];
            w[0] = d.lo;
            w[1] = d.mid;
            w[2] = d.hi;
            for (; k > 0; k--) {
                ulong carry = 0;
                for (int i = 0; i < WideWords; i++) {
                    ulong v = (ulong)w[i] * 10 + carry;
                    w[i] = (uint)v;
                    carry = v >> 32;
                }
            }
            return w;
        }

        // x mod y by binary long division.
        static uint[] Modulo(uint[] x, uint[] y)
        {
            uint[] rem = new uint[WideWords];
            for (int bit = WideWords * 32 - 1; bit >= 0; bit--) {
                uint carry = (x[bit >> 5] >> (bit & 31)) & 1;
                for (int i = 0; i < WideWords; i++) {
                    uint next = rem[i] >> 31;
                    rem[i] = (rem[i] << 1) | carry;
                    carry = next;
                }
                if (CompareWide(rem, y) >= 0) {
                    long borrow = 0;
                    for (int i = 0; i < WideWords; i++) {
                        long v = (long)rem[i] - y[i] - borrow;
                        rem[i] = (uint)v;
                        borrow = v < 0 ? 1 : 0;
                    }
                }
            }
            return rem;
        }

        static int CompareWide(uint[] a, uint[] b)
        {
            for (int i = WideWords - 1; i >= 0; i--)
                if (a[i] != b[i])
                    return a[i] < b[i] ? -1 : 1;
            return 0;
        }

        public static decimal Negate(decimal d)
        {
            d.flags ^= SignMask;
            return d;
        }

        public static decimal Round(decimal d)
        {
            return Round(d, 0);
        }

        public static decimal Round(decimal d, int decimals)
        {
            if (decimals < 0 || decimals > 28)
                throw new ArgumentOutOfRangeException("decimals");
            Check(decimalRound(ref d, decimals));
            return d;
        }

        public static decimal Floor(decimal d)
        {
            decimalFloorAndTrunc(ref d, 1);
            return d;
        }

        public static decimal Truncate(decimal d)
        {
            decimalFloorAndTrunc(ref d, 0);
            return d;
        }

        public static int Compare(decimal d1, decimal d2)
        {
            return decimalCompare(ref d1, ref d2);
        }

        public int CompareTo(decimal value)
        {
            decimal self = this;
            return decimalCompare(ref self, ref value);
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is decimal))
                throw new ArgumentException("Object must be of type Decimal.");
            return CompareTo((decimal)value);
        }

        public bool Equals(decimal value)
        {
            return CompareTo(value) == 0;
        }

        public override bool Equals(object value)
        {
            return value is decimal && Equals((decimal)value);
        }

        public static bool Equals(decimal d1, decimal d2)
        {
            return Compare(d1, d2) == 0;
        }

        public override int GetHashCode()
        {
            // Equal values with different scales must hash alike: hash the value without trailing zeros.
            decimal d = this;
            if (d.IsZero)
                return 0;
            while (d.Scale > 0) {
                // Stop at the first digit that is not a trailing zero.
                if (LastDigit(d) != 0)
                    break;
                d = StripOneZero(d);
            }
            return (int)(d.lo ^ d.mid ^ d.hi ^ (d.flags & SignMask) ^ (d.flags & 0x00FF0000u));
        }

        static int LastDigit(decimal d)
        {
            uint h = d.hi, m = d.mid, l = d.lo;
            return (int)DivideBy10(ref h, ref m, ref l);
        }

        static decimal StripOneZero(decimal d)
        {
            uint h = d.hi, m = d.mid, l = d.lo;
            DivideBy10(ref h, ref m, ref l);
            d.hi = h;
            d.mid = m;
            d.lo = l;
            d.flags -= 1u << ScaleShift;
            return d;
        }

        // Divides the 96-bit mantissa by ten; returns the remainder.
        static uint DivideBy10(ref uint h, ref uint m, ref uint l)
        {
            ulong cur = h;
            h = (uint)(cur / 10);
            cur = ((cur % 10) << 32) | m;
            m = (uint)(cur / 10);
            cur = ((cur % 10) << 32) | l;
            l = (uint)(cur / 10);
            return (uint)(cur % 10);
        }

        public override string ToString()
        {
            return NumberFormatter.FormatDecimal(lo, mid, hi, Scale, IsNegative, null, null);
        }

        public string ToString(string format)
        {
            return NumberFormatter.FormatDecimal(lo, mid, hi, Scale, IsNegative, format, null);
        }

        public string ToString(IFormatProvider provider)
        {
            return NumberFormatter.FormatDecimal(lo, mid, hi, Scale, IsNegative, null, provider);
        }

        public string ToString(string format, IFormatProvider provider)
        {
            return NumberFormatter.FormatDecimal(lo, mid, hi, Scale, IsNegative, format, provider);
        }

        public static double ToDouble(decimal d) { return decimal2double(ref d); }
        public static float ToSingle(decimal d) { return (float)decimal2double(ref d); }

        public static long ToInt64(decimal d)
        {
            // The native conversion rounds; the class library's truncates first.
            decimalFloorAndTrunc(ref d, 0);
            long result;
            if (decimal2Int64(ref d, out result) != 0)
                throw new OverflowException("Value was either too large or too small for an Int64.");
            return result;
        }

        public static ulong ToUInt64(decimal d)
        {
            decimalFloorAndTrunc(ref d, 0);
            ulong result;
            if (decimal2UInt64(ref d, out result) != 0)
                throw new OverflowException("Value was either too large or too small for a UInt64.");
            return result;
        }

        public static int ToInt32(decimal d)
        {
            long v = ToInt64(d);
            if (v < int.MinValue || v > int.MaxValue)
                throw new OverflowException("Value was either too large or too small for an Int32.");
            return (int)v;
        }

        public static uint ToUInt32(decimal d)
        {
            ulong v = ToUInt64(d);
            if (v > uint.MaxValue)
                throw new OverflowException("Value was either too large or too small for a UInt32.");
            return (uint)v;
        }

        public static implicit operator decimal(byte value) { return new decimal((uint)value); }
        public static implicit operator decimal(sbyte value) { return new decimal((int)value); }
        public static implicit operator decimal(short value) { return new decimal((int)value); }
        public static implicit operator decimal(ushort value) { return new decimal((uint)value); }
        public static implicit operator decimal(char value) { return new decimal((uint)value); }
        public static implicit operator decimal(int value) { return new decimal(value); }
        public static implicit operator decimal(uint value) { return new decimal(value); }
        public static implicit operator decimal(long value) { return new decimal(value); }
        public static implicit operator decimal(ulong value) { return new decimal(value); }
        public static explicit operator decimal(float value) { return new decimal(value); }
        public static explicit operator decimal(double value) { return new decimal(value); }

        public static explicit operator byte(decimal value)
        {
            uint v = ToUInt32(value);
            if (v > byte.MaxValue)
                throw new OverflowException("Value was either too large or too small for an unsigned byte.");
            return (byte)v;
        }

        public static explicit operator sbyte(decimal value)
        {
            int v = ToInt32(value);
            if (v < sbyte.MinValue || v > sbyte.MaxValue)
                throw new OverflowException("Value was either too large or too small for a signed byte.");
            return (sbyte)v;
        }

        public static explicit operator short(decimal value)
        {
            int v = ToInt32(value);
            if (v < short.MinValue || v > short.MaxValue)
                throw new OverflowException("Value was either too large or too small for an Int16.");
            return (short)v;
        }

        public static explicit operator ushort(decimal value)
        {
            uint v = ToUInt32(value);
            if (v > ushort.MaxValue)
                throw new OverflowException("Value was either too large or too small for a UInt16.");
            return (ushort)v;
        }

        public static explicit operator char(decimal value) { return (char)(ushort)value; }
        public static explicit operator int(decimal value) { return ToInt32(value); }
        public static explicit operator uint(decimal value) { return ToUInt32(value); }
        public static explicit operator long(decimal value) { return ToInt64(value); }
        public static explicit operator ulong(decimal value) { return ToUInt64(value); }
        public static explicit operator float(decimal value) { return ToSingle(value); }
        public static explicit operator double(decimal value) { return ToDouble(value); }

        public static decimal operator +(decimal d) { return d; }
        public static decimal operator -(decimal d) { return Negate(d); }
        public static decimal operator ++(decimal d) { return Add(d, One); }
        public static decimal operator --(decimal d) { return Subtract(d, One); }
        public static decimal operator +(decimal d1, decimal d2) { return Add(d1, d2); }
        public static decimal operator -(decimal d1, decimal d2) { return Subtract(d1, d2); }
        public static decimal operator *(decimal d1, decimal d2) { return Multiply(d1, d2); }
        public static decimal operator /(decimal d1, decimal d2) { return Divide(d1, d2); }
        public static decimal operator %(decimal d1, decimal d2) { return Remainder(d1, d2); }
        public static bool operator ==(decimal d1, decimal d2) { return Compare(d1, d2) == 0; }
        public static bool operator !=(decimal d1, decimal d2) { return Compare(d1, d2) != 0; }
        public static bool operator <(decimal d1, decimal d2) { return Compare(d1, d2) < 0; }
        public static bool operator <=(decimal d1, decimal d2) { return Compare(d1, d2) <= 0; }
        public static bool operator >(decimal d1, decimal d2) { return Compare(d1, d2) > 0; }
        public static bool operator >=(decimal d1, decimal d2) { return Compare(d1, d2) >= 0; }

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimalIncr(ref decimal d1, ref decimal d2);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimalMult(ref decimal d1, ref decimal d2);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimalDiv(out decimal result, ref decimal d1, ref decimal d2);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimalIntDiv(out decimal result, ref decimal d1, ref decimal d2);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimalRound(ref decimal d, int decimals);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void decimalFloorAndTrunc(ref decimal d, int floor);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimalCompare(ref decimal d1, ref decimal d2);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimalSetExponent(ref decimal d, int exponent);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern double decimal2double(ref decimal d);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int double2decimal(out decimal d, double value, int digits);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int string2decimal(out decimal d, string digits, uint decimalPosition, int sign);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimal2Int64(ref decimal d, out long result);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int decimal2UInt64(ref decimal d, out ulong result);
    }
}
