// Math at its edges, compared bit for bit. Returns 100, or the number of the first failed case.
using System;

static class Program
{
    static readonly double NaN = double.NaN;
    static readonly double Inf = double.PositiveInfinity;

    static unsafe long Bits(double d)
    {
        return *(long*)&d;
    }

    static bool Same(double got, double want)
    {
        if (double.IsNaN(want))
            return double.IsNaN(got);
        return Bits(got) == Bits(want);
    }

    static int Main()
    {
        // 2.345 is stored as 2.34500000000000019..., above the half: to two digits it is 2.35.
        double[,] cases = {
            { Math.Round(2.5), 2 }, { Math.Round(3.5), 4 }, { Math.Round(-2.5), -2 }, { Math.Round(2.4999), 2 },
            { Math.Round(-0.4), -0.0 }, { Math.Round(NaN), NaN },
            { Math.Round(2.345, 2), 2.35 }, { Math.Round(Inf, 2), Inf }, { Math.Round(2.5, MidpointRounding.AwayFromZero), 3 },
            { Math.Pow(NaN, 0), NaN }, { Math.Pow(1, Inf), NaN }, { Math.Pow(-1, 1152921504606846976.0), 1 },
            { Math.Pow(-1e300, 1e300), Inf }, { Math.Pow(-1e300, -1e300), 0 }, { Math.Pow(-8, 1.0 / 3), NaN },
            { Math.Pow(-0.0, 3), 0 }, { Math.Pow(2, 10), 1024 },
            { Math.Atan2(Inf, -Inf), NaN }, { Math.Atan2(-0.0, 1), 0 }, { Math.Atan2(1, 0), Math.PI / 2 },
            { Math.Log(-0.0), -Inf }, { Math.Log10(-1), NaN }, { Math.Log10(1000), 3 }, { Math.Log(0), -Inf },
            { Math.Sqrt(-0.0), -0.0 }, { Math.Sqrt(-1), NaN }, { Math.Sqrt(16), 4 },
            { Math.Acos(1.0000001), NaN }, { Math.Asin(1), Math.PI / 2 }, { Math.Acos(1), 0 },
            { Math.Sin(0), 0 }, { Math.Cos(0), 1 }, { Math.Tan(0), 0 }, { Math.Atan(0), 0 },
            { Math.Exp(0), 1 }, { Math.Sinh(0), 0 }, { Math.Cosh(0), 1 }, { Math.Tanh(Inf), 1 },
            { Math.Floor(-1.5), -2 }, { Math.Ceiling(-1.5), -1 }, { Math.Ceiling(1.2), 2 }, { Math.Truncate(-1.7), -1 },
            { Math.Truncate(1.7), 1 }, { Math.Abs(-3.5), 3.5 }, { Math.Min(1.0, NaN), NaN }, { Math.Max(-1.0, 2.0), 2 },
        };
        for (int i = 0; i < cases.GetLength(0); i++)
            if (!Same(cases[i, 0], cases[i, 1])) return 1 + i;
        int[,] ints = {
            { Math.Abs(-5), 5 }, { Math.Min(3, -3), -3 }, { Math.Max(3, -3), 3 }, { Math.Sign(-9), -1 }, { Math.Sign(0), 0 },
            { Math.Sign(2.5), 1 }, { Math.Sign(-0.0), 0 }, { (int)Math.Max(5L, 7L), 7 },
        };
        for (int i = 0; i < ints.GetLength(0); i++)
            if (ints[i, 0] != ints[i, 1]) return 60 + i;
        bool threw = false;
        try { Math.Abs(int.MinValue); } catch (OverflowException) { threw = true; }
        if (!threw) return 80;
        threw = false;
        try { Math.Sign(NaN); } catch (ArithmeticException) { threw = true; }
        if (!threw) return 81;
        threw = false;
        try { Math.Round(1.0, 16); } catch (ArgumentOutOfRangeException) { threw = true; }
        if (!threw) return 82;
        return 100;
    }
}
