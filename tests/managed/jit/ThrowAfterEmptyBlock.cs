// Methods that always throw, where the throwing block is the target of a conditional branch and
// also follows a block that falls through into it (an `if` arm, an empty block or a label of
// code compiled without optimisation): the branch optimiser moves a throwing block to the end
// of the method, and the block that fell into it must then branch there instead of running on
// into the method's exit, which returned. Main returns 100, or the number of the first failed
// case.
using System;
using System.Runtime.CompilerServices;

class Marker : Exception
{
}

static class ThrowAfterEmptyBlock
{
#pragma warning disable 0649 // left at zero on purpose
    static float zero;
#pragma warning restore 0649
    static int count;

    // The shape the random programs found: a goto whose target is also the fall-through.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static ushort GotoOverNothing(float x)
    {
        {
            if (x / zero <= -4.5f) goto Next;
        }
        {
        }
    Next: ;
        {
            if (!(false && false)) throw new Marker();
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int EmptyArm(int x)
    {
        if (x > 3) {
        } else {
            count++;
        }
        throw new Marker();
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long TwoLabels(long x)
    {
        if (x == 7) goto A;
        if (x == 8) goto B;
    A:
    B:
        throw new Marker();
    }

    static bool Throws(Action a)
    {
        try {
            a();
        } catch (Marker) {
            return true;
        }
        return false;
    }

    static int Main()
    {
        // NaN, below and above the compared value, for each shape.
        float[] floats = { 0f, -9f, 9f };
        for (int i = 0; i < floats.Length; i++) {
            float x = floats [i];
            if (!Throws(() => GotoOverNothing(x)))
                return 1 + i;
        }
        int[] ints = { 0, 3, 4 };
        for (int i = 0; i < ints.Length; i++) {
            int x = ints [i];
            if (!Throws(() => EmptyArm(x)))
                return 4 + i;
        }
        long[] longs = { 0, 7, 8 };
        for (int i = 0; i < longs.Length; i++) {
            long x = longs [i];
            if (!Throws(() => TwoLabels(x)))
                return 7 + i;
        }
        return 100;
    }
}
