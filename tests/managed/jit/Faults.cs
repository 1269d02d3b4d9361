// Hardware faults of managed code become managed exceptions: a null dereference, an integer
// division whose quotient overflows (also when the divisor sits in EDX) and a stack overflow,
// caught twice in a row on the main thread and on a second thread. Main returns 100, or the
// number of the first failed case.
using System;
using System.Diagnostics;
using System.Runtime.CompilerServices;
using System.Threading;

class Box
{
    public int value;
    public virtual int Get() { return value; }
}

static class Faults
{
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Null(int kind, Box b, int[] a)
    {
        switch (kind) {
        case 0: return b.value;
        case 1: b.value = 5; return 0;
        case 2: return b.Get();
        case 3: return a.Length;
        case 4: return a[1];
        default: a[1] = 7; return 0;
        }
    }

    // The remainder's result is left in EDX, where it stays as the divisor.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int DivideByRemainder(int a, int x, int y) { return a / (x % y); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Divide(int a, int b) { return a / b; }

    // 0 for the quotient, 1 for OverflowException, 2 for DivideByZeroException.
    static int DivisionOutcome(bool byRemainder, int a, int x, int y, out int q)
    {
        q = 0;
        try {
            q = byRemainder ? DivideByRemainder(a, x, y) : Divide(a, x);
            return 0;
        } catch (OverflowException) {
            return 1;
        } catch (DivideByZeroException) {
            return 2;
        }
    }

    static int depth;

    struct Wide
    {
        public long a, b, c, d, e, f, g, h;

        public Wide(long x)
        {
            a = b = c = d = e = f = g = h = x;
        }
    }

    // Kilobytes of stack for a filter, which runs where the dispatch runs: below the
    // overflowing frames.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Deep(int n, Wide w)
    {
        return n == 0 ? (int)w.a : Deep(n - 1, w) + 1;
    }

    static int Recurse(int n)
    {
        depth++;
        return Recurse(n + 1) + 1;
    }

    // 0 when the recursion ended in a caught StackOverflowException after many frames.
    static int Overflow()
    {
        depth = 0;
        try {
            Recurse(0);
            return 1;
        } catch (StackOverflowException) when (Deep(48, new Wide(0)) == 48) {
            return depth > 1000 ? 0 : 2;
        } catch (Exception) {
            return 3;
        }
    }

    static int Main()
    {
        Box box = new Box();
        int[] arr = new int[2];
        for (int kind = 0; kind <= 5; kind++) {
            try {
                Null(kind, null, null);
                return 1;
            } catch (NullReferenceException e) {
                StackFrame top = new StackTrace(e).GetFrame(0);
                if (top == null || top.GetMethod().Name != "Null")
                    return 2;
            }
            if (Null(kind, box, arr) != (kind == 2 ? 5 : kind == 3 ? 2 : 0))
                return 3;
        }

        // a, x, y, outcome of a / x, outcome of a / (x % y), and the quotient where there is one
        // (x % y equals x in those rows)
        int[][] divisions = {
            new int[] { int.MinValue, -1, 2, 1, 1, 0 },
            new int[] { int.MinValue, -1, 1, 1, 2, 0 },
            new int[] { int.MinValue, 0, 2, 2, 2, 0 },
            new int[] { int.MinValue, 2, 3, 0, 0, int.MinValue / 2 },
            new int[] { int.MaxValue, -1, 2, 0, 0, -int.MaxValue },
        };
        for (int i = 0; i < divisions.Length; i++) {
            int[] d = divisions[i];
            int q;
            if (DivisionOutcome(false, d[0], d[1], d[2], out q) != d[3] || q != d[5])
                return 10 + i;
            if (DivisionOutcome(true, d[0], d[1], d[2], out q) != d[4] || q != d[5])
                return 20 + i;
        }

        // The guard is armed again after each overflow.
        if (Overflow() != 0)
            return 30;
        if (Overflow() != 0)
            return 31;
        int onThread = -1;
        Thread t = new Thread(() => { onThread = Overflow() * 10 + Overflow(); });
        t.Start();
        t.Join();
        if (onThread != 0)
            return 32;
        // The main thread's guard still works after the other thread's overflows.
        if (Overflow() != 0)
            return 33;
        return 100;
    }
}
