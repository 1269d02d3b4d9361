// Differential: every Orva.Simd operation computed with the vector types and with plain scalar
// code over the same lanes, the results compared bit for bit (the two hardware approximations,
// Reciprocal and InvSqrt, within their documented error). The inputs mix random values with the
// edge cases of each lane type: signed zeros, NaN, infinities, denormals, ties of the rounding
// conversions, out-of-range conversions, saturation bounds, shift counts past the lane width.
// Main returns 100, or 1 after printing the lanes that differ.
using System;
using Orva.Simd;

unsafe static class SimdDiff
{
    const int Trials = 48;
    static uint seed = 0x2545F491;
    static int failures, checks;

    static uint Next()
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    }

    static string Hex(ulong v)
    {
        string s = "";
        for (int i = 60; i >= 0; i -= 4)
            s += "0123456789abcdef"[(int)((v >> i) & 15)];
        return s;
    }

    static ulong F(float x) { return *(uint*)&x; }
    static ulong D(double x) { return *(ulong*)&x; }
    static float FromBits(uint u) { return *(float*)&u; }
    static double FromBits(ulong u) { return *(double*)&u; }

    // Lane i of the result against want(i), both cut to the lane width (from the lane count).
    static void Expect(string name, ulong[] got, Func<int, ulong> want)
    {
        ulong mask = got.Length == 2 ? ulong.MaxValue : (1UL << (128 / got.Length)) - 1;
        for (int i = 0; i < got.Length; i++) {
            checks++;
            ulong w = want(i) & mask, g = got[i] & mask;
            if (g != w && ++failures <= 20)
                Console.WriteLine(name + " lane " + i + ": got " + Hex(g) + ", scalar " + Hex(w));
        }
    }

    static void ExpectTrue(string name, bool ok)
    {
        checks++;
        if (!ok && ++failures <= 20)
            Console.WriteLine(name + " differs");
    }

    // Results leave through the array stores, so those are checked with everything else.
    // Float lanes leave as integers: a signalling NaN read as a float would come back quietened.
    static ulong[] Bits(Vector4f v) { return Bits((Vector4ui)v); }
    static ulong[] Bits(Vector2d v) { return Bits((Vector2ul)v); }
    static ulong[] Bits(Vector4i v) { int[] r = new int[4]; r.SetVector(v, 0); ulong[] o = new ulong[4]; for (int i = 0; i < 4; i++) o[i] = (ulong)r[i]; return o; }
    static ulong[] Bits(Vector4ui v) { uint[] r = new uint[4]; r.SetVector(v, 0); ulong[] o = new ulong[4]; for (int i = 0; i < 4; i++) o[i] = r[i]; return o; }
    static ulong[] Bits(Vector2l v) { long[] r = new long[2]; r.SetVector(v, 0); ulong[] o = new ulong[2]; for (int i = 0; i < 2; i++) o[i] = (ulong)r[i]; return o; }
    static ulong[] Bits(Vector2ul v) { ulong[] r = new ulong[2]; r.SetVector(v, 0); return r; }
    static ulong[] Bits(Vector8s v) { short[] r = new short[8]; r.SetVector(v, 0); ulong[] o = new ulong[8]; for (int i = 0; i < 8; i++) o[i] = (ulong)r[i]; return o; }
    static ulong[] Bits(Vector8us v) { ushort[] r = new ushort[8]; r.SetVector(v, 0); ulong[] o = new ulong[8]; for (int i = 0; i < 8; i++) o[i] = r[i]; return o; }
    static ulong[] Bits(Vector16b v) { byte[] r = new byte[16]; r.SetVector(v, 0); ulong[] o = new ulong[16]; for (int i = 0; i < 16; i++) o[i] = r[i]; return o; }
    static ulong[] Bits(Vector16sb v) { sbyte[] r = new sbyte[16]; r.SetVector(v, 0); ulong[] o = new ulong[16]; for (int i = 0; i < 16; i++) o[i] = (ulong)r[i]; return o; }

    static readonly uint[] floatEdges = {
        0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7FC00000, 0x7F800000, 0xFF800000, 0x7F7FFFFF,
        0x00000001, 0x807FFFFF, 0x40200000, 0xC0200000, 0x40600000, 0x3F000000, 0x4EFFFFFF, 0x4F000000,
        0xCF000000, 0xCF000001, 0x5F000000, 0x3FC00000,
    };

    static readonly ulong[] doubleEdges = {
        0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000, 0x7FF8000000000000,
        0x7FF0000000000000, 0xFFF0000000000000, 0x7FEFFFFFFFFFFFFF, 0x4004000000000000, 0xC004000000000000,
        0x41DFFFFFFFE00000, 0x41DFFFFFFFC00000, 0xC1E0000000100000, 0xC1E0000000200000, 0x41E0000000000000,
        0x3FE0000000000000, 0x47EFFFFFE0000000, 0x36A0000000000000,
    };

    static float Float()
    {
        uint r = Next();
        if (r % 4 == 0)
            return FromBits(floatEdges[(r >> 8) % (uint)floatEdges.Length]);
        // Moderate exponents: sums and products stay normal.
        return FromBits((Next() & 0x807FFFFF) | ((uint)(110 + r % 36) << 23));
    }

    static double Double()
    {
        uint r = Next();
        if (r % 4 == 0)
            return FromBits(doubleEdges[(r >> 8) % (uint)doubleEdges.Length]);
        ulong m = ((ulong)Next() << 32 | Next()) & 0x800FFFFFFFFFFFFFUL;
        return FromBits(m | ((ulong)(1000 + r % 48) << 52));
    }

    // Integers: random bits, or one of the values near the lane type's bounds.
    static ulong Integer(int bits)
    {
        uint r = Next();
        ulong v = (ulong)Next() << 32 | Next();
        switch (r % 8) {
        case 0: return 0;
        case 1: return ulong.MaxValue;
        case 2: return 1UL << (bits - 1);
        case 3: return (1UL << (bits - 1)) - 1;
        case 4: return (ulong)(r >> 8) % 3;
        default: return v;
        }
    }

    static int Count(int bits)
    {
        uint r = Next() % 8;
        return r == 0 ? bits : r == 1 ? -1 : r == 2 ? 300 : r == 3 ? 0 : (int)(Next() % (uint)bits);
    }

    static int Sat(int v, int min, int max) { return v < min ? min : v > max ? max : v; }

    static int RoundEven(double d)
    {
        double r = Math.Round(d);
        return d != d || r >= 2147483648.0 || r < -2147483648.0 ? int.MinValue : (int)r;
    }

    static int TowardZero(double d)
    {
        return d != d || d >= 2147483648.0 || d <= -2147483649.0 ? int.MinValue : (int)d;
    }

    static bool Unordered(double x, double y) { return x != x || y != y; }

    static void Floats()
    {
        for (int t = 0; t < Trials; t++) {
            float[] a = { Float(), Float(), Float(), Float() }, b = { Float(), Float(), Float(), Float() };
            Vector4f va = a.GetVector(0), vb = b.GetVector(0);
            float s = Float();
            Expect("Vector4f +", Bits(va + vb), i => F(a[i] + b[i]));
            Expect("Vector4f -", Bits(va - vb), i => F(a[i] - b[i]));
            Expect("Vector4f *", Bits(va * vb), i => F(a[i] * b[i]));
            Expect("Vector4f / ", Bits(va / vb), i => F(a[i] / b[i]));
            Expect("Vector4f * scalar", Bits(va * s), i => F(a[i] * s));
            Expect("Vector4f &", Bits(va & vb), i => F(a[i]) & F(b[i]));
            Expect("Vector4f |", Bits(va | vb), i => F(a[i]) | F(b[i]));
            Expect("Vector4f ^", Bits(va ^ vb), i => F(a[i]) ^ F(b[i]));
            Expect("Vector4f AndNot", Bits(va.AndNot(vb)), i => ~F(a[i]) & F(b[i]));
            Expect("Vector4f Max", Bits(va.Max(vb)), i => F(a[i] > b[i] ? a[i] : b[i]));
            Expect("Vector4f Min", Bits(va.Min(vb)), i => F(a[i] < b[i] ? a[i] : b[i]));
            Expect("Vector4f Sqrt", Bits(va.Sqrt()), i => F((float)Math.Sqrt(a[i])));
            Expect("Vector4f AddSub", Bits(va.AddSub(vb)), i => F(i % 2 == 0 ? a[i] - b[i] : a[i] + b[i]));
            float[] h = { a[0] + a[1], a[2] + a[3], b[0] + b[1], b[2] + b[3] };
            Expect("Vector4f HorizontalAdd", Bits(va.HorizontalAdd(vb)), i => F(h[i]));
            float[] hs = { a[0] - a[1], a[2] - a[3], b[0] - b[1], b[2] - b[3] };
            Expect("Vector4f HorizontalSub", Bits(va.HorizontalSub(vb)), i => F(hs[i]));
            Expect("Vector4f InterleaveLow", Bits(va.InterleaveLow(vb)), i => F(i % 2 == 0 ? a[i / 2] : b[i / 2]));
            Expect("Vector4f InterleaveHigh", Bits(va.InterleaveHigh(vb)), i => F(i % 2 == 0 ? a[2 + i / 2] : b[2 + i / 2]));
            Expect("Vector4f DuplicateLow", Bits(va.DuplicateLow()), i => F(a[i & 2]));
            Expect("Vector4f DuplicateHigh", Bits(va.DuplicateHigh()), i => F(a[i | 1]));
            Expect("Vector4f CompareEqual", Bits(va.CompareEqual(vb)), i => a[i] == b[i] ? ~0UL : 0);
            Expect("Vector4f CompareLessThan", Bits(va.CompareLessThan(vb)), i => a[i] < b[i] ? ~0UL : 0);
            Expect("Vector4f CompareLessEqual", Bits(va.CompareLessEqual(vb)), i => a[i] <= b[i] ? ~0UL : 0);
            Expect("Vector4f CompareUnordered", Bits(va.CompareUnordered(vb)), i => Unordered(a[i], b[i]) ? ~0UL : 0);
            Expect("Vector4f CompareNotEqual", Bits(va.CompareNotEqual(vb)), i => a[i] == b[i] ? 0 : ~0UL);
            Expect("Vector4f CompareNotLessThan", Bits(va.CompareNotLessThan(vb)), i => a[i] < b[i] ? 0 : ~0UL);
            Expect("Vector4f CompareNotLessEqual", Bits(va.CompareNotLessEqual(vb)), i => a[i] <= b[i] ? 0 : ~0UL);
            Expect("Vector4f CompareOrdered", Bits(va.CompareOrdered(vb)), i => Unordered(a[i], b[i]) ? 0 : ~0UL);
            bool same = a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
            ExpectTrue("Vector4f ==", (va == vb) == same && (va != vb) == !same && (va == va) == !(a[0] != a[0] || a[1] != a[1] || a[2] != a[2] || a[3] != a[3]));
            Expect("Vector4f ConvertToInt", Bits(va.ConvertToInt()), i => (ulong)RoundEven(a[i]));
            Expect("Vector4f ConvertToIntTruncated", Bits(va.ConvertToIntTruncated()), i => (ulong)TowardZero(a[i]));
            Expect("Vector4f ConvertToDouble", Bits(va.ConvertToDouble()), i => D(a[i]));
            Expect("Vector4f Shuffle 0x1B", Bits(va.Shuffle(0x1B)), i => F(a[3 - i]));
            Expect("Vector4f Shuffle 0x4E two", Bits(va.Shuffle(vb, 0x4E)), i => F(i < 2 ? a[i + 2] : b[i - 2]));
            int control = (int)Next();
            Expect("Vector4f Shuffle variable", Bits(va.Shuffle(control)), i => F(a[(control >> (2 * i)) & 3]));
            Expect("Vector4f Shuffle 0x1FF", Bits(va.Shuffle(0x1FF)), i => F(a[3]));
            for (int i = 0; i < 4; i++) {
                // The two approximations: within 1.5 * 2^-12 of the exact value, or both not finite.
                float[] rcp = new float[4], rsq = new float[4];
                rcp.SetVector(va.Reciprocal(), 0);
                rsq.SetVector(va.InvSqrt(), 0);
                ExpectTrue("Vector4f Reciprocal", Near(rcp[i], 1.0 / a[i]));
                ExpectTrue("Vector4f InvSqrt", Near(rsq[i], 1.0 / Math.Sqrt(a[i])));
            }
            // Elements read and written in place.
            Vector4f e = va;
            e.Z = s;
            e.X = e.W;
            Expect("Vector4f set_Z set_X get_W", Bits(e), i => F(i == 2 ? s : i == 0 ? a[3] : a[i]));
            ExpectTrue("Vector4f get_Y", F(va.Y) == F(a[1]));
            Expect("Vector4f ctor", Bits(new Vector4f(a[3], a[2], b[1], s)), i => F(i == 0 ? a[3] : i == 1 ? a[2] : i == 2 ? b[1] : s));
            Expect("Vector4f broadcast", Bits(new Vector4f(s)), i => F(s));
        }
    }

    static bool Near(float got, double exact)
    {
        if (double.IsNaN(exact) || double.IsInfinity(exact) || Math.Abs(exact) > 1e38 || Math.Abs(exact) < 1e-37)
            return true;
        return Math.Abs(got - exact) <= Math.Abs(exact) * (1.5 / 4096);
    }

    static void Doubles()
    {
        for (int t = 0; t < Trials; t++) {
            double[] a = { Double(), Double() }, b = { Double(), Double() };
            Vector2d va = a.GetVector(0), vb = b.GetVector(0);
            Expect("Vector2d +", Bits(va + vb), i => D(a[i] + b[i]));
            Expect("Vector2d -", Bits(va - vb), i => D(a[i] - b[i]));
            Expect("Vector2d *", Bits(va * vb), i => D(a[i] * b[i]));
            Expect("Vector2d /", Bits(va / vb), i => D(a[i] / b[i]));
            Expect("Vector2d &", Bits(va & vb), i => D(a[i]) & D(b[i]));
            Expect("Vector2d |", Bits(va | vb), i => D(a[i]) | D(b[i]));
            Expect("Vector2d ^", Bits(va ^ vb), i => D(a[i]) ^ D(b[i]));
            Expect("Vector2d AndNot", Bits(va.AndNot(vb)), i => ~D(a[i]) & D(b[i]));
            Expect("Vector2d Max", Bits(va.Max(vb)), i => D(a[i] > b[i] ? a[i] : b[i]));
            Expect("Vector2d Min", Bits(va.Min(vb)), i => D(a[i] < b[i] ? a[i] : b[i]));
            Expect("Vector2d Sqrt", Bits(va.Sqrt()), i => D(Math.Sqrt(a[i])));
            Expect("Vector2d AddSub", Bits(va.AddSub(vb)), i => D(i == 0 ? a[0] - b[0] : a[1] + b[1]));
            Expect("Vector2d HorizontalAdd", Bits(va.HorizontalAdd(vb)), i => D(i == 0 ? a[0] + a[1] : b[0] + b[1]));
            Expect("Vector2d HorizontalSub", Bits(va.HorizontalSub(vb)), i => D(i == 0 ? a[0] - a[1] : b[0] - b[1]));
            Expect("Vector2d InterleaveLow", Bits(va.InterleaveLow(vb)), i => D(i == 0 ? a[0] : b[0]));
            Expect("Vector2d InterleaveHigh", Bits(va.InterleaveHigh(vb)), i => D(i == 0 ? a[1] : b[1]));
            Expect("Vector2d Duplicate", Bits(va.Duplicate()), i => D(a[0]));
            Expect("Vector2d CompareEqual", Bits(va.CompareEqual(vb)), i => a[i] == b[i] ? ~0UL : 0);
            Expect("Vector2d CompareLessThan", Bits(va.CompareLessThan(vb)), i => a[i] < b[i] ? ~0UL : 0);
            Expect("Vector2d CompareLessEqual", Bits(va.CompareLessEqual(vb)), i => a[i] <= b[i] ? ~0UL : 0);
            Expect("Vector2d CompareUnordered", Bits(va.CompareUnordered(vb)), i => Unordered(a[i], b[i]) ? ~0UL : 0);
            Expect("Vector2d CompareNotEqual", Bits(va.CompareNotEqual(vb)), i => a[i] == b[i] ? 0 : ~0UL);
            Expect("Vector2d CompareNotLessThan", Bits(va.CompareNotLessThan(vb)), i => a[i] < b[i] ? 0 : ~0UL);
            Expect("Vector2d CompareNotLessEqual", Bits(va.CompareNotLessEqual(vb)), i => a[i] <= b[i] ? 0 : ~0UL);
            Expect("Vector2d CompareOrdered", Bits(va.CompareOrdered(vb)), i => Unordered(a[i], b[i]) ? 0 : ~0UL);
            Expect("Vector2d ConvertToFloat", Bits(va.ConvertToFloat()), i => i < 2 ? F((float)a[i]) : 0);
            Expect("Vector2d ConvertToInt", Bits(va.ConvertToInt()), i => i < 2 ? (ulong)RoundEven(a[i]) : 0);
            Expect("Vector2d ConvertToIntTruncated", Bits(va.ConvertToIntTruncated()), i => i < 2 ? (ulong)TowardZero(a[i]) : 0);
            Expect("Vector2d Shuffle 2", Bits(va.Shuffle(vb, 2)), i => D(i == 0 ? a[0] : b[1]));
            Expect("Vector2d Shuffle 5", Bits(va.Shuffle(vb, 5)), i => D(i == 0 ? a[1] : b[0]));
            Vector2d e = va;
            e.Y = b[0];
            ExpectTrue("Vector2d get_X set_Y", D(e.X) == D(a[0]) && D(e.Y) == D(b[0]));
            e.X = b[1];
            Expect("Vector2d set_X", Bits(e), i => D(b[1 - i]));
            Expect("Vector2d broadcast", Bits(new Vector2d(b[1])), i => D(b[1]));
        }
    }

    static void Int32s()
    {
        for (int t = 0; t < Trials; t++) {
            int[] a = new int[4], b = new int[4];
            for (int i = 0; i < 4; i++) {
                a[i] = (int)Integer(32);
                b[i] = (int)Integer(32);
            }
            uint[] ua = { (uint)a[0], (uint)a[1], (uint)a[2], (uint)a[3] }, ub = { (uint)b[0], (uint)b[1], (uint)b[2], (uint)b[3] };
            Vector4i va = a.GetVector(0), vb = b.GetVector(0);
            Vector4ui wa = ua.GetVector(0), wb = ub.GetVector(0);
            int n = Count(32);
            Expect("Vector4i +", Bits(va + vb), i => (ulong)(a[i] + b[i]));
            Expect("Vector4i -", Bits(va - vb), i => (ulong)(a[i] - b[i]));
            Expect("Vector4i *", Bits(va * vb), i => (ulong)(a[i] * b[i]));
            Expect("Vector4i &", Bits(va & vb), i => (ulong)(a[i] & b[i]));
            Expect("Vector4i |", Bits(va | vb), i => (ulong)(a[i] | b[i]));
            Expect("Vector4i ^", Bits(va ^ vb), i => (ulong)(a[i] ^ b[i]));
            Expect("Vector4i << n", Bits(va << n), i => (uint)n > 31 ? 0 : (ulong)(a[i] << n));
            Expect("Vector4i >> n", Bits(va >> n), i => (ulong)(a[i] >> ((uint)n > 31 ? 31 : n)));
            Expect("Vector4i << 3", Bits(va << 3), i => (ulong)(a[i] << 3));
            Expect("Vector4i >> 40", Bits(va >> 40), i => (ulong)(a[i] >> 31));
            Expect("Vector4i >> 256", Bits(va >> 256), i => (ulong)(a[i] >> 31));
            Expect("Vector4i LogicalRightShift", Bits(va.LogicalRightShift(n)), i => (uint)n > 31 ? 0 : (ulong)(ua[i] >> n));
            Expect("Vector4i Max", Bits(va.Max(vb)), i => (ulong)Math.Max(a[i], b[i]));
            Expect("Vector4i Min", Bits(va.Min(vb)), i => (ulong)Math.Min(a[i], b[i]));
            Expect("Vector4i CompareEqual", Bits(va.CompareEqual(vb)), i => a[i] == b[i] ? ~0UL : 0);
            Expect("Vector4i CompareGreaterThan", Bits(va.CompareGreaterThan(vb)), i => a[i] > b[i] ? ~0UL : 0);
            Expect("Vector4i UnpackLow", Bits(va.UnpackLow(vb)), i => (ulong)(i % 2 == 0 ? a[i / 2] : b[i / 2]));
            Expect("Vector4i UnpackHigh", Bits(va.UnpackHigh(vb)), i => (ulong)(i % 2 == 0 ? a[2 + i / 2] : b[2 + i / 2]));
            Expect("Vector4i Shuffle", Bits(va.Shuffle(0x93)), i => (ulong)a[(0x93 >> (2 * i)) & 3]);
            Expect("Vector4i ConvertToFloat", Bits(va.ConvertToFloat()), i => F((float)a[i]));
            Expect("Vector4i ConvertToDouble", Bits(va.ConvertToDouble()), i => D(a[i]));
            Expect("Vector4i PackWithSignedSaturation", Bits(va.PackWithSignedSaturation(vb)),
                   i => (ulong)Sat(i < 4 ? a[i] : b[i - 4], short.MinValue, short.MaxValue));
            Expect("Vector4i PackWithUnsignedSaturation", Bits(va.PackWithUnsignedSaturation(vb)),
                   i => (ulong)Sat(i < 4 ? a[i] : b[i - 4], 0, ushort.MaxValue));
            bool same = a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
            ExpectTrue("Vector4i ==", (va == vb) == same && (va != vb) == !same && va == a.GetVector(0));
            Vector4i e = va;
            e.W = b[0];
            e.Y = e.X;
            Expect("Vector4i set_W set_Y", Bits(e), i => (ulong)(i == 3 ? b[0] : i == 1 ? a[0] : a[i]));
            ExpectTrue("Vector4i get_Z", va.Z == a[2]);
            Expect("Vector4i broadcast", Bits(new Vector4i(b[2])), i => (ulong)b[2]);

            Expect("Vector4ui +", Bits(wa + wb), i => ua[i] + ub[i]);
            Expect("Vector4ui *", Bits(wa * wb), i => ua[i] * ub[i]);
            Expect("Vector4ui >> n", Bits(wa >> n), i => (uint)n > 31 ? 0 : ua[i] >> n);
            Expect("Vector4ui ArithmeticRightShift", Bits(wa.ArithmeticRightShift(n)), i => (ulong)(a[i] >> ((uint)n > 31 ? 31 : n)));
            Expect("Vector4ui Max", Bits(wa.Max(wb)), i => ua[i] > ub[i] ? ua[i] : ub[i]);
            Expect("Vector4ui Min", Bits(wa.Min(wb)), i => ua[i] < ub[i] ? ua[i] : ub[i]);
            Expect("Vector4ui SignedPackWithSignedSaturation", Bits(wa.SignedPackWithSignedSaturation(wb)),
                   i => (ulong)Sat(i < 4 ? a[i] : b[i - 4], short.MinValue, short.MaxValue));
            Expect("Vector4ui SignedPackWithUnsignedSaturation", Bits(wa.SignedPackWithUnsignedSaturation(wb)),
                   i => (ulong)Sat(i < 4 ? a[i] : b[i - 4], 0, ushort.MaxValue));
            ExpectTrue("Vector4ui == and get_W", (wa == wb) == same && wa.W == ua[3]);
            Expect("Vector4ui reinterpreted", Bits((Vector4ui)va), i => ua[i]);
        }
    }

    static void Int64s()
    {
        for (int t = 0; t < Trials; t++) {
            long[] a = { (long)Integer(64), (long)Integer(64) }, b = { (long)Integer(64), (long)Integer(64) };
            ulong[] ua = { (ulong)a[0], (ulong)a[1] }, ub = { (ulong)b[0], (ulong)b[1] };
            Vector2l va = a.GetVector(0), vb = b.GetVector(0);
            Vector2ul wa = ua.GetVector(0), wb = ub.GetVector(0);
            int n = Count(64);
            Expect("Vector2l +", Bits(va + vb), i => (ulong)(a[i] + b[i]));
            Expect("Vector2l -", Bits(va - vb), i => (ulong)(a[i] - b[i]));
            Expect("Vector2l *", Bits(va * vb), i => (ulong)(a[i] * b[i]));
            Expect("Vector2l &", Bits(va & vb), i => (ulong)(a[i] & b[i]));
            Expect("Vector2l |", Bits(va | vb), i => (ulong)(a[i] | b[i]));
            Expect("Vector2l ^", Bits(va ^ vb), i => (ulong)(a[i] ^ b[i]));
            Expect("Vector2l << n", Bits(va << n), i => (uint)n > 63 ? 0 : (ulong)(a[i] << n));
            Expect("Vector2l LogicalRightShift", Bits(va.LogicalRightShift(n)), i => (uint)n > 63 ? 0 : ua[i] >> n);
            Expect("Vector2l CompareEqual", Bits(va.CompareEqual(vb)), i => a[i] == b[i] ? ~0UL : 0);
            Expect("Vector2l CompareGreaterThan", Bits(va.CompareGreaterThan(vb)), i => a[i] > b[i] ? ~0UL : 0);
            Expect("Vector2l UnpackLow", Bits(va.UnpackLow(vb)), i => (ulong)(i == 0 ? a[0] : b[0]));
            Expect("Vector2l UnpackHigh", Bits(va.UnpackHigh(vb)), i => (ulong)(i == 0 ? a[1] : b[1]));
            Expect("Vector2l Shuffle", Bits(va.Shuffle(vb, 1)), i => (ulong)(i == 0 ? a[1] : b[0]));
            Vector2l e = va;
            e.X = b[1];
            ExpectTrue("Vector2l set_X get_Y", e.X == b[1] && e.Y == a[1] && va.X == a[0]);
            Expect("Vector2l broadcast", Bits(new Vector2l(a[1])), i => (ulong)a[1]);

            Expect("Vector2ul +", Bits(wa + wb), i => ua[i] + ub[i]);
            Expect("Vector2ul *", Bits(wa * wb), i => ua[i] * ub[i]);
            Expect("Vector2ul ^", Bits(wa ^ wb), i => ua[i] ^ ub[i]);
            Expect("Vector2ul >> n", Bits(wa >> n), i => (uint)n > 63 ? 0 : ua[i] >> n);
            Expect("Vector2ul << 65", Bits(wa << 65), i => 0);
            Expect("Vector2ul CompareEqual", Bits(wa.CompareEqual(wb)), i => ua[i] == ub[i] ? ~0UL : 0);
            Expect("Vector2ul UnpackHigh", Bits(wa.UnpackHigh(wb)), i => i == 0 ? ua[1] : ub[1]);
            Vector2ul f = wa;
            f.Y = ub[0];
            ExpectTrue("Vector2ul set_Y get_Y", f.Y == ub[0] && f.X == ua[0]);
            Expect("Vector2ul from Vector2d", Bits((Vector2ul)new Vector2d(1.0, -2.0)), i => D(i == 0 ? 1.0 : -2.0));
        }
    }

    static void Int16s()
    {
        for (int t = 0; t < Trials; t++) {
            short[] a = new short[8], b = new short[8];
            ushort[] ua = new ushort[8], ub = new ushort[8];
            for (int i = 0; i < 8; i++) {
                a[i] = (short)Integer(16);
                b[i] = (short)Integer(16);
                ua[i] = (ushort)a[i];
                ub[i] = (ushort)b[i];
            }
            Vector8s va = a.GetVector(0), vb = b.GetVector(0);
            Vector8us wa = ua.GetVector(0), wb = ub.GetVector(0);
            int n = Count(16);
            Expect("Vector8s +", Bits(va + vb), i => (ulong)(a[i] + b[i]));
            Expect("Vector8s -", Bits(va - vb), i => (ulong)(a[i] - b[i]));
            Expect("Vector8s *", Bits(va * vb), i => (ulong)(a[i] * b[i]));
            Expect("Vector8s &", Bits(va & vb), i => (ulong)(a[i] & b[i]));
            Expect("Vector8s |", Bits(va | vb), i => (ulong)(a[i] | b[i]));
            Expect("Vector8s ^", Bits(va ^ vb), i => (ulong)(a[i] ^ b[i]));
            Expect("Vector8s << n", Bits(va << n), i => (uint)n > 15 ? 0 : (ulong)(a[i] << n));
            Expect("Vector8s >> n", Bits(va >> n), i => (ulong)(a[i] >> ((uint)n > 15 ? 15 : n)));
            Expect("Vector8s LogicalRightShift", Bits(va.LogicalRightShift(n)), i => (uint)n > 15 ? 0 : (ulong)(ua[i] >> n));
            Expect("Vector8s AddWithSaturation", Bits(va.AddWithSaturation(vb)), i => (ulong)Sat(a[i] + b[i], short.MinValue, short.MaxValue));
            Expect("Vector8s SubtractWithSaturation", Bits(va.SubtractWithSaturation(vb)), i => (ulong)Sat(a[i] - b[i], short.MinValue, short.MaxValue));
            Expect("Vector8s Max", Bits(va.Max(vb)), i => (ulong)Math.Max(a[i], b[i]));
            Expect("Vector8s Min", Bits(va.Min(vb)), i => (ulong)Math.Min(a[i], b[i]));
            Expect("Vector8s MultiplyStoreHigh", Bits(va.MultiplyStoreHigh(vb)), i => (ulong)((a[i] * b[i]) >> 16));
            Expect("Vector8s CompareEqual", Bits(va.CompareEqual(vb)), i => a[i] == b[i] ? ~0UL : 0);
            Expect("Vector8s CompareGreaterThan", Bits(va.CompareGreaterThan(vb)), i => a[i] > b[i] ? ~0UL : 0);
            Expect("Vector8s PackWithSignedSaturation", Bits(va.PackWithSignedSaturation(vb)),
                   i => (ulong)Sat(i < 8 ? a[i] : b[i - 8], sbyte.MinValue, sbyte.MaxValue));
            Expect("Vector8s PackWithUnsignedSaturation", Bits(va.PackWithUnsignedSaturation(vb)),
                   i => (ulong)Sat(i < 8 ? a[i] : b[i - 8], 0, byte.MaxValue));
            Expect("Vector8s UnpackLow", Bits(va.UnpackLow(vb)), i => (ulong)(i % 2 == 0 ? a[i / 2] : b[i / 2]));
            Expect("Vector8s UnpackHigh", Bits(va.UnpackHigh(vb)), i => (ulong)(i % 2 == 0 ? a[4 + i / 2] : b[4 + i / 2]));
            Expect("Vector8s ShuffleLow", Bits(va.ShuffleLow(0x1B)), i => (ulong)(i < 4 ? a[3 - i] : a[i]));
            Expect("Vector8s ShuffleHigh", Bits(va.ShuffleHigh(0x1B)), i => (ulong)(i < 4 ? a[i] : a[11 - i]));
            Vector8s e = va;
            e.V5 = b[2];
            e.V0 = e.V7;
            Expect("Vector8s set_V5 set_V0 get_V7", Bits(e), i => (ulong)(i == 5 ? b[2] : i == 0 ? a[7] : a[i]));
            ExpectTrue("Vector8s ==", (va == vb) == ((va - vb) == new Vector8s(0)) && va.V3 == a[3]);

            Expect("Vector8us +", Bits(wa + wb), i => (ulong)(ua[i] + ub[i]));
            Expect("Vector8us *", Bits(wa * wb), i => (ulong)(ua[i] * ub[i]));
            Expect("Vector8us >> n", Bits(wa >> n), i => (uint)n > 15 ? 0 : (ulong)(ua[i] >> n));
            Expect("Vector8us ArithmeticRightShift", Bits(wa.ArithmeticRightShift(n)), i => (ulong)(a[i] >> ((uint)n > 15 ? 15 : n)));
            Expect("Vector8us AddWithSaturation", Bits(wa.AddWithSaturation(wb)), i => (ulong)Sat(ua[i] + ub[i], 0, ushort.MaxValue));
            Expect("Vector8us SubtractWithSaturation", Bits(wa.SubtractWithSaturation(wb)), i => (ulong)Sat(ua[i] - ub[i], 0, ushort.MaxValue));
            Expect("Vector8us Average", Bits(wa.Average(wb)), i => (ulong)((ua[i] + ub[i] + 1) >> 1));
            Expect("Vector8us Max", Bits(wa.Max(wb)), i => (ulong)Math.Max(ua[i], ub[i]));
            Expect("Vector8us Min", Bits(wa.Min(wb)), i => (ulong)Math.Min(ua[i], ub[i]));
            Expect("Vector8us MultiplyStoreHigh", Bits(wa.MultiplyStoreHigh(wb)), i => ((ulong)ua[i] * ub[i]) >> 16);
            Expect("Vector8us CompareEqual", Bits(wa.CompareEqual(wb)), i => ua[i] == ub[i] ? ~0UL : 0);
            Expect("Vector8us SignedPackWithSignedSaturation", Bits(wa.SignedPackWithSignedSaturation(wb)),
                   i => (ulong)Sat(i < 8 ? a[i] : b[i - 8], sbyte.MinValue, sbyte.MaxValue));
            Expect("Vector8us SignedPackWithUnsignedSaturation", Bits(wa.SignedPackWithUnsignedSaturation(wb)),
                   i => (ulong)Sat(i < 8 ? a[i] : b[i - 8], 0, byte.MaxValue));
            Expect("Vector8us UnpackHigh", Bits(wa.UnpackHigh(wb)), i => (ulong)(i % 2 == 0 ? ua[4 + i / 2] : ub[4 + i / 2]));
            Expect("Vector8us ShuffleHigh", Bits(wa.ShuffleHigh(0xA0)), i => (ulong)(i < 4 ? ua[i] : ua[4 + ((0xA0 >> (2 * (i - 4))) & 3)]));
            ExpectTrue("Vector8us == and V6", (wa == wb) == ((Vector8s)wa == (Vector8s)wb) && wa.V6 == ua[6]);
        }
    }

    static void Bytes()
    {
        for (int t = 0; t < Trials; t++) {
            byte[] a = new byte[16], b = new byte[16];
            sbyte[] sa = new sbyte[16], sb = new sbyte[16];
            for (int i = 0; i < 16; i++) {
                a[i] = (byte)Integer(8);
                b[i] = (byte)Integer(8);
                sa[i] = (sbyte)a[i];
                sb[i] = (sbyte)b[i];
            }
            Vector16b va = a.GetVector(0), vb = b.GetVector(0);
            Vector16sb wa = sa.GetVector(0), wb = sb.GetVector(0);
            Expect("Vector16b +", Bits(va + vb), i => (ulong)(a[i] + b[i]));
            Expect("Vector16b -", Bits(va - vb), i => (ulong)(a[i] - b[i]));
            Expect("Vector16b &", Bits(va & vb), i => (ulong)(a[i] & b[i]));
            Expect("Vector16b |", Bits(va | vb), i => (ulong)(a[i] | b[i]));
            Expect("Vector16b ^", Bits(va ^ vb), i => (ulong)(a[i] ^ b[i]));
            Expect("Vector16b AddWithSaturation", Bits(va.AddWithSaturation(vb)), i => (ulong)Sat(a[i] + b[i], 0, 255));
            Expect("Vector16b SubtractWithSaturation", Bits(va.SubtractWithSaturation(vb)), i => (ulong)Sat(a[i] - b[i], 0, 255));
            Expect("Vector16b Average", Bits(va.Average(vb)), i => (ulong)((a[i] + b[i] + 1) / 2));
            Expect("Vector16b Max", Bits(va.Max(vb)), i => (ulong)Math.Max(a[i], b[i]));
            Expect("Vector16b Min", Bits(va.Min(vb)), i => (ulong)Math.Min(a[i], b[i]));
            Expect("Vector16b CompareEqual", Bits(va.CompareEqual(vb)), i => a[i] == b[i] ? ~0UL : 0);
            Expect("Vector16b UnpackLow", Bits(va.UnpackLow(vb)), i => i % 2 == 0 ? a[i / 2] : b[i / 2]);
            Expect("Vector16b UnpackHigh", Bits(va.UnpackHigh(vb)), i => i % 2 == 0 ? a[8 + i / 2] : b[8 + i / 2]);
            int sum0 = 0, sum1 = 0, mask = 0;
            for (int i = 0; i < 16; i++) {
                int d = Math.Abs(a[i] - b[i]);
                if (i < 8)
                    sum0 += d;
                else
                    sum1 += d;
                if (a[i] >= 128)
                    mask |= 1 << i;
            }
            Expect("Vector16b SumOfAbsoluteDifferences", Bits(va.SumOfAbsoluteDifferences(vb)), i => i == 0 ? (ulong)sum0 : i == 4 ? (ulong)sum1 : 0);
            ExpectTrue("Vector16b ExtractByteMask", va.ExtractByteMask() == mask && wa.ExtractByteMask() == mask);
            Vector16b e = va;
            e.V7 = b[0];
            e.V10 = e.V3;
            Expect("Vector16b set_V7 set_V10 get_V3", Bits(e), i => i == 7 ? b[0] : i == 10 ? a[3] : a[i]);
            bool same = true;
            for (int i = 0; i < 16; i++)
                same &= a[i] == b[i];
            ExpectTrue("Vector16b ==", (va == vb) == same && (va != vb) == !same && va.V15 == a[15]);
            Expect("Vector16b broadcast", Bits(new Vector16b(b[9])), i => b[9]);

            Expect("Vector16sb +", Bits(wa + wb), i => (ulong)(sa[i] + sb[i]));
            Expect("Vector16sb AddWithSaturation", Bits(wa.AddWithSaturation(wb)), i => (ulong)Sat(sa[i] + sb[i], -128, 127));
            Expect("Vector16sb SubtractWithSaturation", Bits(wa.SubtractWithSaturation(wb)), i => (ulong)Sat(sa[i] - sb[i], -128, 127));
            Expect("Vector16sb Max", Bits(wa.Max(wb)), i => (ulong)Math.Max(sa[i], sb[i]));
            Expect("Vector16sb Min", Bits(wa.Min(wb)), i => (ulong)Math.Min(sa[i], sb[i]));
            Expect("Vector16sb CompareGreaterThan", Bits(wa.CompareGreaterThan(wb)), i => sa[i] > sb[i] ? ~0UL : 0);
            Expect("Vector16sb UnpackLow", Bits(wa.UnpackLow(wb)), i => (ulong)(i % 2 == 0 ? sa[i / 2] : sb[i / 2]));
            Vector16sb f = wa;
            f.V0 = sb[15];
            Expect("Vector16sb set_V0", Bits(f), i => (ulong)(i == 0 ? sb[15] : sa[i]));
            ExpectTrue("Vector16sb == and V9", (wa == wb) == same && wa.V9 == sa[9]);
        }
    }

    // Vectors through memory: aligned loads and stores, the non-temporal store, the prefetches,
    // the array helpers' bounds, and a vector local zeroed at entry and accumulated in a loop.
    static void Memory()
    {
        Vector4f* block = stackalloc Vector4f[3];
        Vector4f* p = (Vector4f*)(((int)block + 15) & ~15);
        Vector4f v = new Vector4f(1f, -2f, 3.5f, float.NaN);
        Vector4f.StoreAligned(p, v);
        Vector4f.PrefetchTemporalAllCacheLevels(p);
        Vector4f.PrefetchTemporal1stLevelCache(p);
        Vector4f.PrefetchTemporal2ndLevelCache(p);
        Vector4f.PrefetchNonTemporal(p);
        Expect("Vector4f LoadAligned", Bits(Vector4f.LoadAligned(p)), i => F(i == 0 ? 1f : i == 1 ? -2f : i == 2 ? 3.5f : float.NaN));
        Vector4f.StoreNonTemporal(p, v * 2f);
        ExpectTrue("Vector4f StoreNonTemporal", p->Z == 7f && p->X == 2f);
        Vector4i* q = (Vector4i*)p;
        Vector4i.StoreAligned(q, Vector4i.LoadAligned(q) ^ new Vector4i(-1));
        ExpectTrue("Vector4i LoadAligned", q->X == ~0x40000000);

        float[] data = { 0f, 1f, 2f, 3f, 4f, 5f };
        ExpectTrue("GetVector at 2", data.GetVector(2) == new Vector4f(2f, 3f, 4f, 5f));
        int[] starts = { 3, -1, 6, int.MaxValue };
        for (int k = 0; k < starts.Length; k++) {
            bool thrown = false;
            try {
                data.GetVector(starts[k]);
            } catch (IndexOutOfRangeException) {
                thrown = true;
            }
            ExpectTrue("GetVector out of range at " + starts[k], thrown);
        }
        bool stored = false;
        try {
            data.SetVector(new Vector4f(9f), 3);
        } catch (IndexOutOfRangeException) {
            stored = true;
        }
        ExpectTrue("SetVector out of range leaves the array", stored && data[3] == 3f && data[5] == 5f);
        data.SetVector(new Vector4f(9f), 1);
        ExpectTrue("SetVector at 1", data[0] == 0f && data[1] == 9f && data[4] == 9f && data[5] == 5f);
        int[] ints = new int[12];
        int aligned = 0;
        for (int i = 0; i < 8; i++)
            if (ints.IsAligned(i))
                aligned++;
        ExpectTrue("IsAligned", aligned == 2);
        for (int i = 0; i < 8; i++) {
            if (!ints.IsAligned(i))
                continue;
            ints.SetVectorAligned(new Vector4i(i, i + 1, i + 2, i + 3), i);
            ExpectTrue("GetVectorAligned", ints.GetVectorAligned(i).W == i + 3);
        }

        Vector4f acc = new Vector4f();
        for (int i = 0; i < 5; i++)
            acc = acc + new Vector4f(i);
        ExpectTrue("accumulated", acc == new Vector4f(10f));
        Vector4f later;
        later = acc * acc;
        ExpectTrue("assigned before read", later.W == 100f);
        ExpectTrue("AccelMode", SimdRuntime.AccelMode >= 0);
    }

    static int Main()
    {
        Floats();
        Doubles();
        Int32s();
        Int64s();
        Int16s();
        Bytes();
        Memory();
        if (failures != 0) {
            Console.WriteLine(failures + " of " + checks + " lanes differ");
            return 1;
        }
        Console.WriteLine(checks + " lanes agree, instruction sets " + SimdRuntime.AccelMode);
        return 100;
    }
}
