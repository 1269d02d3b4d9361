// A loop whose body ends in a finally block: under SSA form the loop's variables are copied at the
// end of the body, after the finally has run. The finally here spills a temporary of its own (a
// 64-bit division calls a helper), and so does the body across the finally's call: the two used
// one frame slot, and the loop read the finally's value back as its own.
using System;
using System.Runtime.CompilerServices;

class Box { public uint G; }

static class Program
{
    static long divisor = 10, dividend = 5;

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long Multiply(short p, int rounds)
    {
        Box box = new Box();
        int i = 0;
        while (i < rounds) {
            i++;
            try {
                p *= 3;
            } finally {
                box.G = (uint)(dividend / divisor);
            }
        }
        return p;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Nested(int n)
    {
        int sum = 0, i = 0;
        while (i < n) {
            i++;
            try {
                try {
                    sum += i;
                } finally {
                    divisor = 10 + dividend / divisor;
                }
            } finally {
                dividend = dividend + 7 / divisor;
            }
        }
        return sum;
    }

    static int Main()
    {
        if (Multiply(0, 3) != 0) return 1;
        if (Multiply(1, 3) != 27) return 2;
        // 3^11 = 177147 wraps in 16 bits to 46075, as a short -19461.
        if (Multiply(1, 11) != -19461) return 3;
        divisor = 10; dividend = 5;
        if (Nested(6) != 21) return 4;
        return 100;
    }
}
