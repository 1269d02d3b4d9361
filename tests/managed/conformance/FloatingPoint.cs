// Floating point: the four operations and the remainder on special and ordinary values in double
// and float, every comparison as a value and as a branch (NaN included), negative zero, and the
// Math functions (to nine decimals, where the emulator's x87 may differ in the last bits).
using System;

static class FloatingPoint
{
    static readonly double[] values = {
        0.0, -0.0, 1.0, -1.0, 0.1, 3.0, -2.5, 1e308, -1e308, 4.9e-324, 2.2250738585072014e-308,
        double.NaN, double.PositiveInfinity, double.NegativeInfinity, 16777217.0, 9007199254740993.0 };

    static long fold;

    static long B(double d) { Bits64 b = new Bits64(); b.D = d; return b.L; }
    static long B(float f) { Bits64 b = new Bits64(); b.F = f; return b.I; }

    // The bits, any NaN the same.
    static long Bn(double d) { return double.IsNaN(d) ? 1 : B(d); }

    static void F(long v) { fold = fold * 1000003 + v; }

    static void Done()
    {
        Check.R(fold);
        fold = 0;
    }

    static int Compare(double a, double b)
    {
        int r = 0;
        if (a < b) r |= 1;
        if (a <= b) r |= 2;
        if (a > b) r |= 4;
        if (a >= b) r |= 8;
        if (a == b) r |= 16;
        if (a != b) r |= 32;
        if (!(a < b)) r |= 64;
        if (!(a >= b)) r |= 128;
        bool lt = a < b, le = a <= b, gt = a > b, ge = a >= b, eq = a == b, ne = a != b;
        return r | (lt ? 256 : 0) | (le ? 512 : 0) | (gt ? 1024 : 0) | (ge ? 2048 : 0) | (eq ? 4096 : 0) | (ne ? 8192 : 0);
    }

    static int Compare(float a, float b)
    {
        int r = 0;
        if (a < b) r |= 1;
        if (a <= b) r |= 2;
        if (a > b) r |= 4;
        if (a >= b) r |= 8;
        if (a == b) r |= 16;
        if (a != b) r |= 32;
        if (!(a > b)) r |= 64;
        if (!(a <= b)) r |= 128;
        bool lt = a < b, ge = a >= b, eq = a == b;
        return r | (lt ? 256 : 0) | (ge ? 2048 : 0) | (eq ? 4096 : 0);
    }

    // Nine decimals of a value of modest size, nine decimals of the logarithm of a large one, or
    // the bits of a special one (any NaN the same: the library functions need not agree on its
    // sign).
    static long Near(double v)
    {
        if (double.IsNaN(v))
            return 1;
        if (double.IsInfinity(v))
            return B(v);
        if (Math.Abs(v) > 1e9)
            return (long)Math.Round(Math.Log10(Math.Abs(v)) * 1e9) * Math.Sign(v);
        return (long)Math.Round(v * 1e9);
    }

    static void Arithmetic()
    {
        Check.Section("double arithmetic");
        foreach (double a in values) {
            foreach (double b in values) {
                F(B(a + b)); F(B(a - b)); F(B(a * b)); F(B(a / b)); F(B(a % b)); F(Compare(a, b));
            }
            Done();
        }
        Check.Section("float arithmetic");
        foreach (double da in values) {
            float a = (float)da;
            foreach (double db in values) {
                float b = (float)db;
                F(B(a + b)); F(B(a - b)); F(B(a * b)); F(B(a / b)); F(B(a % b)); F(Compare(a, b));
            }
            Done();
        }
    }

    static void Zeros()
    {
        Check.Section("negative zero");
        double z = 0.0, nz = -z;
        F(B(nz)); F(B(1 / nz)); F(B(nz + 0.0)); F(B(nz - 0.0)); F(B(0.0 - 0.0)); F(B(nz * nz)); F(B(-nz));
        F(B(nz * -1.0)); F(B(z * -1.0)); F(nz == z ? 1 : 0); F(B(Math.Abs(nz))); F(B((float)nz)); F(B(-(float)z));
        F(B(Math.Floor(-0.5))); F(B(Math.Ceiling(-0.5))); F(B(Math.Round(-0.4))); F(B(Math.Truncate(-0.7)));
        F(B(Math.Sqrt(nz))); F(B(-1e-320 * 1e-10));
        Done();
    }

    static void MathFunctions()
    {
        Check.Section("Math functions");
        double[] xs = { 0.0, 0.5, -0.5, 1.0, -1.0, 2.0, 3.14159, -3.14159, 10.0, 100.5, 1e-5 };
        foreach (double x in xs) {
            F(Near(Math.Sin(x))); F(Near(Math.Cos(x))); F(Near(Math.Tan(x))); F(Near(Math.Atan(x)));
            F(Near(Math.Atan2(x, 0.7))); F(Near(Math.Atan2(-0.7, x))); F(Near(Math.Exp(x))); F(Near(Math.Log(x)));
            F(Near(Math.Log10(x))); F(Near(Math.Pow(x, 3))); F(Near(Math.Pow(2.0, x))); F(Near(Math.Pow(x, 0.5)));
            F(Bn(Math.Sqrt(x))); F(Bn(Math.Floor(x))); F(Bn(Math.Ceiling(x))); F(Bn(Math.Round(x)));
            F(Bn(Math.Truncate(x))); F(Bn(Math.Abs(x)));
            Done();
        }
        F(Bn(Math.Round(0.5))); F(Bn(Math.Round(1.5))); F(Bn(Math.Round(2.5))); F(Bn(Math.Round(-2.5)));
        F(Bn(Math.Sqrt(-1.0))); F(Bn(Math.Log(0.0))); F(Bn(Math.Log(-1.0))); F(Bn(Math.Pow(0.0, -1.0)));
        Done();
    }

    static void Precision()
    {
        Check.Section("precision");
        // Each double operation rounds to 53 bits, not to the x87's 64; a float may be kept wider
        // until it is converted to float.
        double third = 1.0 / 3.0, big = 9007199254740992.0;
        F(B(third * 3.0 - 1.0)); F(B(big + 1.0 - big)); F(B((big + 1.0) + 1.0));
        F(B(0.1 + 0.2)); F(B(1e16 + 1.0 - 1e16));
        float ft = 1.0f / 3.0f, fb = 16777216.0f;
        F(B((float)(ft * 3.0f) - 1.0f)); F(B((float)(fb + 1.0f) - fb)); F(B((float)(0.1f + 0.2f)));
        double acc = 0;
        for (int i = 1; i <= 1000; i++)
            acc += 1.0 / i;
        F(B(acc));
        float facc = 0;
        for (int i = 1; i <= 1000; i++)
            facc = (float)(facc + (float)(1.0f / i));
        F(B(facc));
        Done();
    }

    static int Main()
    {
        Arithmetic();
        Zeros();
        MathFunctions();
        Precision();
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        -5612843660502366813L, 3610528376352408995L, 7819564983107777869L, -8430740875052911205L, -5981890931843446722L, 4330025193315015129L,
        1049352624003493846L, -7429138425128644175L, -6475488726815490571L, -7626928843738816894L, 8362963129730496062L, 1563501895280141824L,
        -1663693567604024430L, 7771700649144915156L, 6587132619695798251L, -91408982731951784L, 4875910240949065969L, 7088501210142300401L,
        4170469726612485713L, 3159339484634771035L, 8610920640587432623L, 6197580351810769514L, 1633218986335410594L, 7882105916822342464L,
        8576169838227192931L, 4875910240949065969L, 4875910240949065969L, -2742327758898551296L, 7882105916822342464L, 8576169838227192931L,
        -6825097557814811846L, 566560587667383250L, -8718088428775978717L, 6251628461398766153L, -3232448560637460647L, -5247074348617040962L,
        4650487825650350581L, 8466983721821612705L, 8496620851734950582L, 1157629927537590608L, 6707292763005268834L, -3165033443890203871L,
        4856923158920783455L, 6304666538583580237L, 8448962783698800414L, -1789247444388413488L,
    };
#endif
}
