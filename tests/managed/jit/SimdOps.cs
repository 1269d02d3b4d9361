// Self-checking: the Orva.Simd vectors give their IL bodies' results, whether the JIT replaces
// the calls by SSE instructions or calls the bodies. Main returns 100, or the number of the
// first failed case.
using Orva.Simd;

class SimdOps
{
    static int Check(int code, bool ok)
    {
        if (!ok)
            System.Console.WriteLine("case " + code + " failed");
        return ok ? 0 : code;
    }

    // A vector accumulator in a zero-initialised local, summed in a loop.
    static Vector4f Accumulate(int n)
    {
        Vector4f acc = new Vector4f();
        Vector4f one = new Vector4f(1f, 2f, 3f, 4f);
        for (int i = 0; i < n; i++)
            acc = acc + one;
        return acc;
    }

    static int Run()
    {
        Vector4f a = new Vector4f(1f, 2f, 3f, 4f), b = new Vector4f(4f);
        Vector4f s = a + b;
        int r;
        if ((r = Check(1, s.X == 5f && s.Y == 6f && s.Z == 7f && s.W == 8f)) != 0) return r;
        Vector4f m = a * 2f;
        if ((r = Check(2, m.Z == 6f && m.W == 8f)) != 0) return r;
        if ((r = Check(3, a == new Vector4f(1f, 2f, 3f, 4f) && a != b && !(a == b))) != 0) return r;
        Vector4f sh = VectorOperations.Shuffle(a, 0x1B);
        if ((r = Check(4, sh.X == 4f && sh.Y == 3f && sh.Z == 2f && sh.W == 1f)) != 0) return r;
        Vector4f acc = Accumulate(10);
        if ((r = Check(5, acc.X == 10f && acc.Y == 20f && acc.Z == 30f && acc.W == 40f)) != 0) return r;
        a.Y = 9f;
        if ((r = Check(6, a.Y == 9f && a.X == 1f)) != 0) return r;

        Vector4i i = new Vector4i(1, -2, 3, -4);
        Vector4i mx = VectorOperations.Max(i, new Vector4i(0, 0, 0, 0));
        if ((r = Check(7, mx.X == 1 && mx.Y == 0 && mx.Z == 3 && mx.W == 0)) != 0) return r;
        int k = 3;
        Vector4i shl = i << 2, shv = i >> k;
        if ((r = Check(8, shl.Y == -8 && shv.W == -1 && (i + i) == new Vector4i(2, -4, 6, -8))) != 0) return r;
        Vector4ui u = new Vector4ui(0x80000000u, 0, 0, 16) >> 4;
        if ((r = Check(9, u.X == 0x08000000u && u.W == 1)) != 0) return r;

        Vector2l l = new Vector2l(0x100000003L, -5) * new Vector2l(0x100000002L, 7);
        if ((r = Check(10, l.X == unchecked(0x100000003L * 0x100000002L) && l.Y == -35)) != 0) return r;
        Vector2ul x = new Vector2ul(0xF0F0F0F0F0F0F0F0UL, 1) ^ new Vector2ul(0xFFFFFFFFFFFFFFFFUL, 3);
        if ((r = Check(11, x.X == 0x0F0F0F0F0F0F0F0FUL && x.Y == 2)) != 0) return r;
        Vector2ul xm = new Vector2ul(0x100000001UL, 3) * new Vector2ul(0x100000001UL, 5);
        if ((r = Check(12, xm.X == 0x200000001UL && xm.Y == 15)) != 0) return r;
        Vector2d d = new Vector2d(0.5, 1.5) + new Vector2d(1.0, 2.0);
        if ((r = Check(13, d.X == 1.5 && d.Y == 3.5)) != 0) return r;

        Vector8s w = VectorOperations.SubtractWithSaturation(new Vector8s(-32000, 0, 0, 0, 0, 5, 0, 32000),
                                                    new Vector8s(1000, 0, 0, 0, 0, 2, 0, -1000));
        if ((r = Check(14, w.V0 == short.MinValue && w.V5 == 3 && w.V7 == short.MaxValue)) != 0) return r;
        if ((r = Check(15, new Vector8us(7).V3 == 7 && new Vector16sb(-3).V15 == -3)) != 0) return r;
        Vector16b bytes = new Vector16b(1);
        bytes.V7 = 200;
        if ((r = Check(16, bytes.V7 == 200 && bytes.V6 == 1 && bytes.V8 == 1)) != 0) return r;

        float[] data = {0f, 1f, 2f, 3f, 4f, 5f};
        Vector4f g = ArrayExtensions.GetVector(data, 2);
        if ((r = Check(17, g.X == 2f && g.Y == 3f && g.Z == 4f && g.W == 5f)) != 0) return r;
        bool thrown = false;
        try {
            ArrayExtensions.GetVector(data, 3);
        } catch (System.IndexOutOfRangeException) {
            thrown = true;
        }
        if ((r = Check(18, thrown)) != 0) return r;
        if ((r = Check(19, SimdRuntime.AccelMode >= 0)) != 0) return r;
        return 100;
    }

    static int Main()
    {
        int r = Run();
        if (r == 100)
            System.Console.WriteLine("simd ok");
        return r;
    }
}
