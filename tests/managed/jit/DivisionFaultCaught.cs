// A division by zero caught in the method that divides, in the argument list of a call, signed
// and unsigned, quotient and remainder, once and in a loop. The handler must run on the stack the method had before the
// division: the next exception is thrown from a call site there (its 16-byte alignment is
// checked) and the next calls pass their arguments from there. Main returns 100, or the number
// of the first failed case.
using System;
using System.Runtime.CompilerServices;

static class DivisionFaultCaught
{
#pragma warning disable 0649 // left at zero on purpose
    static int zero;
    static uint zeroU;
#pragma warning restore 0649

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Five(int a, int b, int c, int d, int e) { return a + 2 * b + 3 * c + 4 * d + 5 * e; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int FiveU(uint a, uint b, uint c, uint d, uint e) { return (int)(a + b + c + d + e); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Fail() { throw new InvalidOperationException(); }

    // Each case divides by zero inside a try, then throws and catches again and passes five
    // arguments: 100 + 2 + 6 + 12 + 20 = 140 when both work.
    static int After(int caught)
    {
        int again = 0;
        try {
            Fail();
        } catch (InvalidOperationException) {
            again = 100;
        }
        return caught + again + Five(0, 1, 2, 3, 4);
    }

    static int DivInArguments()
    {
        int caught = 0;
        try { Five(1, 2, 3, 4 / zero, 5); } catch (DivideByZeroException) { caught = 1; }
        return After(caught);
    }

    static int RemInArguments()
    {
        int caught = 0;
        try { Five(1, 2, 3, 4, 7 % zero); } catch (DivideByZeroException) { caught = 1; }
        return After(caught);
    }

    static int UnsignedDivInArguments()
    {
        int caught = 0;
        try { FiveU(1, 2, 3, 9u / zeroU, 5); } catch (DivideByZeroException) { caught = 1; }
        return After(caught);
    }

    static int UnsignedRemInArguments()
    {
        int caught = 0;
        try { FiveU(1, 2, 3, 4, 9u % zeroU); } catch (DivideByZeroException) { caught = 1; }
        return After(caught);
    }

    // An odd count: a stack pointer off by a word per iteration would not come back to 16 bytes.
    static int Repeated()
    {
        int caught = 0;
        for (int i = 0; i < 41; i++) {
            try { Five(1, 2, 3, i / zero, 5); } catch (DivideByZeroException) { caught++; }
        }
        return After(caught - 40);
    }

    static int Main()
    {
        Func<int>[] cases = {
            DivInArguments, RemInArguments, UnsignedDivInArguments, UnsignedRemInArguments, Repeated,
        };
        for (int i = 0; i < cases.Length; i++) {
            int got = cases [i]();
            if (got != 141) {
                Console.WriteLine("case {0}: {1}", i + 1, got);
                return 1 + i;
            }
        }
        return 100;
    }
}
