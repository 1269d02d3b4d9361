// Interlocked and Volatile on one thread: results and wrap-around, the comparison rules of the
// single and double compare-exchange, every width of Volatile, and the 64-bit operations on
// 8-aligned locations (array elements) and on misaligned ones (fields of a Pack = 1 structure),
// which must give the same results. Main returns 100, or the number of the first failing check.
using System;
using System.Runtime.InteropServices;
using System.Threading;

[StructLayout(LayoutKind.Sequential, Pack = 1)]
struct Packed
{
    public byte Pad;
    public long L;
    public double D;
}

public static class InterlockedOps
{
    static int failed;

    static void Check(int n, bool ok)
    {
        if (!ok && failed == 0)
            failed = n;
    }

    static void Longs(ref long x, int at)
    {
        x = 10;
        Check(at + 1, Interlocked.Add(ref x, 5) == 15 && x == 15);
        Check(at + 2, Interlocked.Increment(ref x) == 16);
        Check(at + 3, Interlocked.Decrement(ref x) == 15);
        Check(at + 4, Interlocked.Exchange(ref x, long.MinValue) == 15 && x == long.MinValue);
        Check(at + 5, Interlocked.CompareExchange(ref x, 7, 8) == long.MinValue && x == long.MinValue);
        Check(at + 6, Interlocked.CompareExchange(ref x, 0x123456789AL, long.MinValue) == long.MinValue &&
                      x == 0x123456789AL);
        Check(at + 7, Interlocked.Read(ref x) == 0x123456789AL);
        x = -1;
        Check(at + 8, Interlocked.Increment(ref x) == 0 && x == 0);
        x = 0xFFFFFFFFL;
        Check(at + 9, Interlocked.Increment(ref x) == 0x100000000L);
        Check(at + 10, Interlocked.Decrement(ref x) == 0xFFFFFFFFL);
        x = long.MaxValue;
        Check(at + 11, Interlocked.Increment(ref x) == long.MinValue);
        Check(at + 12, Interlocked.Add(ref x, -1) == long.MaxValue);
        Volatile.Write(ref x, -0x7F00000000000001L);
        Check(at + 13, Volatile.Read(ref x) == -0x7F00000000000001L && x == -0x7F00000000000001L);
    }

    static void Doubles(ref double d, int at)
    {
        d = 1.5;
        Check(at + 1, Interlocked.Exchange(ref d, -2.25) == 1.5 && d == -2.25);
        Check(at + 2, Interlocked.CompareExchange(ref d, 3.0, 1.0) == -2.25 && d == -2.25);
        Check(at + 3, Interlocked.CompareExchange(ref d, 3.0, -2.25) == -2.25 && d == 3.0);
        // Doubles compare as values: -0.0 matches +0.0, a NaN matches nothing.
        d = 0.0;
        Check(at + 4, Interlocked.CompareExchange(ref d, 9.0, -0.0) == 0.0 && d == 9.0);
        d = double.NaN;
        Check(at + 5, double.IsNaN(Interlocked.CompareExchange(ref d, 1.0, double.NaN)) && double.IsNaN(d));
        Volatile.Write(ref d, 6.5);
        Check(at + 6, Volatile.Read(ref d) == 6.5 && d == 6.5);
    }

    static void Singles()
    {
        float f = 0.0f;
        // Singles compare as bit patterns: -0.0 does not match +0.0, a NaN matches itself.
        Check(301, Interlocked.CompareExchange(ref f, 1.0f, -0.0f) == 0.0f && f == 0.0f);
        Check(302, Interlocked.CompareExchange(ref f, 1.0f, 0.0f) == 0.0f && f == 1.0f);
        f = float.NaN;
        Check(303, float.IsNaN(Interlocked.CompareExchange(ref f, 2.0f, float.NaN)) && f == 2.0f);
        Check(304, Interlocked.Exchange(ref f, -4.5f) == 2.0f && f == -4.5f);
        Volatile.Write(ref f, 0.25f);
        Check(305, Volatile.Read(ref f) == 0.25f);
    }

    static void Ints()
    {
        int i = int.MaxValue;
        Check(401, Interlocked.Increment(ref i) == int.MinValue && i == int.MinValue);
        Check(402, Interlocked.Decrement(ref i) == int.MaxValue);
        Check(403, Interlocked.Add(ref i, 2) == int.MinValue + 1);
        Check(404, Interlocked.Exchange(ref i, 5) == int.MinValue + 1 && i == 5);
        Check(405, Interlocked.CompareExchange(ref i, 6, 4) == 5 && i == 5);
        Check(406, Interlocked.CompareExchange(ref i, 6, 5) == 5 && i == 6);
        IntPtr p = new IntPtr(0x1234);
        Check(407, Interlocked.Exchange(ref p, new IntPtr(-8)) == new IntPtr(0x1234) && p == new IntPtr(-8));
        Check(408, Interlocked.CompareExchange(ref p, IntPtr.Zero, new IntPtr(-8)) == new IntPtr(-8) && p == IntPtr.Zero);
    }

    class Holder
    {
        public object O;
        public string S;
    }

    static void References()
    {
        Holder h = new Holder();
        object a = new object(), b = new object();
        Check(501, Interlocked.Exchange(ref h.O, a) == null && h.O == a);
        Check(502, Interlocked.CompareExchange(ref h.O, b, new object()) == a && h.O == a);
        Check(503, Interlocked.CompareExchange(ref h.O, b, a) == a && h.O == b);
        string s1 = "one", s2 = "two";
        Check(504, Interlocked.Exchange<string>(ref h.S, s1) == null && h.S == s1);
        Check(505, Interlocked.CompareExchange<string>(ref h.S, s2, "x") == s1 && (object) h.S == s1);
        Check(506, Interlocked.CompareExchange<string>(ref h.S, s2, s1) == s1 && (object) h.S == s2);
        Volatile.Write<string>(ref h.S, s1);
        Check(507, (object) Volatile.Read<string>(ref h.S) == s1);
    }

    static void Narrow()
    {
        bool t = false;
        Volatile.Write(ref t, true);
        Check(601, Volatile.Read(ref t));
        byte b = 0;
        Volatile.Write(ref b, 200);
        Check(602, Volatile.Read(ref b) == 200 && b == 200);
        sbyte sb = 0;
        Volatile.Write(ref sb, -56);
        Check(603, Volatile.Read(ref sb) == -56);
        short s = 0;
        Volatile.Write(ref s, -3);
        Check(604, Volatile.Read(ref s) == -3);
        ushort us = 0;
        Volatile.Write(ref us, 65000);
        Check(605, Volatile.Read(ref us) == 65000);
        uint u = 0;
        Volatile.Write(ref u, 0xFFFFFFF0u);
        Check(606, Volatile.Read(ref u) == 0xFFFFFFF0u);
        ulong ul = 0;
        Volatile.Write(ref ul, 0xF000000000000001UL);
        Check(607, Volatile.Read(ref ul) == 0xF000000000000001UL);
        UIntPtr up = UIntPtr.Zero;
        Volatile.Write(ref up, new UIntPtr(0xFFFFFFFFu));
        Check(608, Volatile.Read(ref up) == new UIntPtr(0xFFFFFFFFu));
        IntPtr ip = IntPtr.Zero;
        Volatile.Write(ref ip, new IntPtr(-2));
        Check(609, Volatile.Read(ref ip) == new IntPtr(-2));
        int i = 0;
        Volatile.Write(ref i, -77);
        Check(610, Volatile.Read(ref i) == -77);
    }

    public static int Main()
    {
        long[] aligned = new long[2];
        double[] alignedD = new double[2];
        Packed[] packed = new Packed[2];
        Longs(ref aligned[1], 100);
        Longs(ref packed[1].L, 120);
        Doubles(ref alignedD[1], 200);
        Doubles(ref packed[1].D, 220);
        // The neighbours of the misaligned fields are untouched.
        Check(240, packed[1].Pad == 0 && packed[0].D == 0.0 && packed[0].L == 0);
        Singles();
        Ints();
        References();
        Narrow();
        // Bound to the barrier internal call when the intrinsic is off.
        Thread.MemoryBarrier();
        Interlocked.MemoryBarrier();
        return failed == 0 ? 100 : failed;
    }
}
