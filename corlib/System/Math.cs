// Math: the eighteen functions the runtime provides, and the rest in managed code.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    public enum MidpointRounding
    {
        ToEven = 0,
        AwayFromZero = 1,
    }

    public static class Math
    {
        public const double PI = 3.14159265358979323846;
        public const double E = 2.7182818284590452354;

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Sqrt(double d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Floor(double d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Pow(double x, double y);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Sin(double a);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Cos(double d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Exp(double d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Log(double d);

        public static int Abs(int value)
        {
            if (value == int.MinValue)
                throw new OverflowException("Value is too small.");
            return value < 0 ? -value : value;
        }

        public static long Abs(long value)
        {
            if (value == long.MinValue)
                throw new OverflowException("Value is too small.");
            return value < 0 ? -value : value;
        }

        public static double Abs(double value)
        {
            // -0.0 is not below zero but its magnitude is +0.0.
            return value < 0 ? -value : (value == 0 ? 0.0 : value);
        }

        public static int Min(int val1, int val2)
        {
            return val1 < val2 ? val1 : val2;
        }

        public static int Max(int val1, int val2)
        {
            return val1 > val2 ? val1 : val2;
        }

        public static long Min(long val1, long val2)
        {
            return val1 < val2 ? val1 : val2;
        }

        public static long Max(long val1, long val2)
        {
            return val1 > val2 ? val1 : val2;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Acos(double d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Asin(double d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Atan(double d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Atan2(double y, double x);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Cosh(double value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Log10(double d);

        // Halves round to the even neighbour.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Round(double a);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern double Round2(double value, int digits, bool away_from_zero);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Sinh(double value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Tan(double a);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Tanh(double value);

        public static double Round(double value, int digits)
        {
            if (digits < 0 || digits > 15)
                throw new ArgumentOutOfRangeException("digits", "Rounding digits must be between 0 and 15, inclusive.");
            return Round2(value, digits, false);
        }

        public static double Round(double value, MidpointRounding mode)
        {
            return Round(value, 0, mode);
        }

        public static double Round(double value, int digits, MidpointRounding mode)
        {
            if (digits < 0 || digits > 15)
                throw new ArgumentOutOfRangeException("digits", "Rounding digits must be between 0 and 15, inclusive.");
            if (mode != MidpointRounding.ToEven && mode != MidpointRounding.AwayFromZero)
                throw new ArgumentException("The value is not a valid MidpointRounding value.", "mode");
            if (mode == MidpointRounding.ToEven && digits == 0)
                return Round(value);
            return Round2(value, digits, mode == MidpointRounding.AwayFromZero);
        }

        public static double Log(double a, double newBase)
        {
            if (Double.IsNaN(a) || Double.IsNaN(newBase) || newBase == 1.0)
                return Double.NaN;
            return Log(a) / Log(newBase);
        }

        public static double Ceiling(double a)
        {
            double r = Floor(a);
            if (r != a) {
                r += 1.0;
                // A value in (-1, 0) rounds up to negative zero.
                if (r == 0.0)
                    r = -r;
            }
            return r;
        }

        public static double Truncate(double d)
        {
            if (d > 0.0)
                return Floor(d);
            if (d < 0.0)
                return Ceiling(d);
            return d;
        }

        public static short Abs(short value)
        {
            if (value == short.MinValue)
                throw new OverflowException("Value is too small.");
            return (short)(value < 0 ? -value : value);
        }

        public static sbyte Abs(sbyte value)
        {
            if (value == sbyte.MinValue)
                throw new OverflowException("Value is too small.");
            return (sbyte)(value < 0 ? -value : value);
        }

        public static float Abs(float value)
        {
            return value < 0 ? -value : (value == 0 ? 0.0f : value);
        }

        public static uint Min(uint val1, uint val2)
        {
            return val1 < val2 ? val1 : val2;
        }

        public static uint Max(uint val1, uint val2)
        {
            return val1 > val2 ? val1 : val2;
        }

        public static ulong Min(ulong val1, ulong val2)
        {
            return val1 < val2 ? val1 : val2;
        }

        public static ulong Max(ulong val1, ulong val2)
        {
            return val1 > val2 ? val1 : val2;
        }

        // A NaN argument gives NaN.
        public static double Min(double val1, double val2)
        {
            if (Double.IsNaN(val1) || Double.IsNaN(val2))
                return Double.NaN;
            return val1 < val2 ? val1 : val2;
        }

        public static double Max(double val1, double val2)
        {
            if (Double.IsNaN(val1) || Double.IsNaN(val2))
                return Double.NaN;
            return val1 > val2 ? val1 : val2;
        }

        public static float Min(float val1, float val2)
        {
            if (Single.IsNaN(val1) || Single.IsNaN(val2))
                return Single.NaN;
            return val1 < val2 ? val1 : val2;
        }

        public static float Max(float val1, float val2)
        {
            if (Single.IsNaN(val1) || Single.IsNaN(val2))
                return Single.NaN;
            return val1 > val2 ? val1 : val2;
        }

        public static int Sign(int value)
        {
            return value > 0 ? 1 : (value < 0 ? -1 : 0);
        }

        public static int Sign(long value)
        {
            return value > 0 ? 1 : (value < 0 ? -1 : 0);
        }

        public static int Sign(double value)
        {
            if (Double.IsNaN(value))
                throw new ArithmeticException("Function does not accept floating point Not-a-Number values.");
            return value > 0 ? 1 : (value < 0 ? -1 : 0);
        }

        public static int Sign(float value)
        {
            if (Single.IsNaN(value))
                throw new ArithmeticException("Function does not accept floating point Not-a-Number values.");
            return value > 0 ? 1 : (value < 0 ? -1 : 0);
        }

        public static long BigMul(int a, int b)
        {
            return (long)a * b;
        }

        public static int DivRem(int a, int b, out int result)
        {
            result = a % b;
            return a / b;
        }
    }
}
