// Methods that return a managed pointer (ref returns), called without inlining: the pointer comes
// back in a register whatever it points at (an int, a long or a double, which otherwise return
// in a register pair or on the floating-point stack, a structure, which otherwise returns
// through a hidden buffer, an object reference). The caller writes and reads through it. Main
// returns 100, or the number of the first failed case.
using System;
using System.Runtime.CompilerServices;

struct Big
{
    public long A, B, C;
}

class Holder
{
    public int Count;
    public Big Block;

    [MethodImpl(MethodImplOptions.NoInlining)]
    public ref int CountRef() { return ref Count; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    public virtual ref Big BlockRef() { return ref Block; }
}

class Derived : Holder
{
    public Big Other;

    [MethodImpl(MethodImplOptions.NoInlining)]
    public override ref Big BlockRef() { return ref Other; }
}

static class RefReturn
{
    static int[] ints = new int[4];
    static long[] longs = new long[3];
    static double[] doubles = new double[3];
    static Big[] bigs = new Big[2];
    static string[] strings = { "a", "b" };
    static long staticLong;

    [MethodImpl(MethodImplOptions.NoInlining)] static ref int IntAt(int i) { return ref ints [i]; }
    [MethodImpl(MethodImplOptions.NoInlining)] static ref long LongAt(int i) { return ref longs [i]; }
    [MethodImpl(MethodImplOptions.NoInlining)] static ref double DoubleAt(int i) { return ref doubles [i]; }
    [MethodImpl(MethodImplOptions.NoInlining)] static ref Big BigAt(int i) { return ref bigs [i]; }
    [MethodImpl(MethodImplOptions.NoInlining)] static ref long StaticLong() { return ref staticLong; }
    [MethodImpl(MethodImplOptions.NoInlining)] static ref T At<T>(T[] a, int i) { return ref a [i]; }
    // A pointer handed in and returned: the caller's own local.
    [MethodImpl(MethodImplOptions.NoInlining)] static ref int Larger(ref int a, ref int b)
    {
        if (a >= b)
            return ref a;
        return ref b;
    }
    [MethodImpl(MethodImplOptions.NoInlining)] static void Add(ref long v, long d) { v += d; }

    static int Main()
    {
        IntAt(2) = 5;
        IntAt(2) += 1;
        ref int two = ref IntAt(2);
        two *= 7;
        if (ints [2] != 42 || IntAt(1) != 0)
            return 1;

        LongAt(1) = 0x123456789ABL;
        LongAt(1) += 1;
        if (longs [1] != 0x123456789ACL || LongAt(0) != 0)
            return 2;

        DoubleAt(2) = 1.5;
        DoubleAt(2) *= 3;
        if (doubles [2] != 4.5)
            return 3;

        BigAt(1).B = 9;
        BigAt(1).C = BigAt(1).B + 1;
        Big copy = BigAt(1);
        if (bigs [1].B != 9 || bigs [1].C != 10 || copy.C != 10 || bigs [0].B != 0)
            return 4;

        Add(ref StaticLong(), 1L << 40);
        Add(ref StaticLong(), 3);
        if (staticLong != (1L << 40) + 3)
            return 5;

        At(strings, 1) = "z";
        At(ints, 3) = -1;
        if (strings [1] != "z" || ints [3] != -1)
            return 6;

        // y is larger and becomes 0; then x is larger and gains 10.
        int x = 3, y = 8;
        Larger(ref x, ref y) = 0;
        Larger(ref x, ref y) += 10;
        if (x != 13 || y != 0)
            return 7;

        Holder h = new Holder();
        h.CountRef() = 11;
        h.CountRef()++;
        h.BlockRef().A = 7;
        if (h.Count != 12 || h.Block.A != 7)
            return 8;

        Holder d = new Derived();
        d.BlockRef().A = 21;
        if (((Derived)d).Other.A != 21 || d.Block.A != 0)
            return 9;
        return 100;
    }
}
