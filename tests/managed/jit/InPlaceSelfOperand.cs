// x = x op x on a variable that lives in its stack slot: the back end turns the operation into
// one instruction that rewrites the slot, and a later read of x must see the new value, not a
// register loaded for the operand. In these shapes (a call whose argument is a conditional) the
// register allocator leaves the variable in its slot. Main returns 100, or the number of the
// first failed case.
using System;
using System.Runtime.CompilerServices;

static class InPlaceSelfOperand
{
    static long seen;

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Use(long v) { seen = v; }

    // The shape the random programs found: a conditional argument, then the self-operation.
    static int SubAfterCall(bool p)
    {
        int l = -32;
        Use(((int)0u >= (p ? 0u : 0u)) ? 1 : 2);
        l -= l;
        return l;
    }

    static int AddAfterCall(bool p)
    {
        int l = -32;
        Use(((int)0u >= (p ? 0u : 0u)) ? 1 : 2);
        l += l;
        return l;
    }

    static int XorAfterCall(bool p)
    {
        int l = 77;
        Use(((int)0u >= (p ? 0u : 0u)) ? 1 : 2);
        l ^= l;
        return l;
    }

    static int Main()
    {
        if (SubAfterCall(true) != 0 || SubAfterCall(false) != 0)
            return 1;
        if (AddAfterCall(true) != -64 || AddAfterCall(false) != -64)
            return 2;
        if (XorAfterCall(true) != 0 || XorAfterCall(false) != 0)
            return 3;
        return 100;
    }
}
