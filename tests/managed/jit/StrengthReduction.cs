// Loops whose products of a counter may become variables stepped beside the counter: each loop
// is checked against the same loop computing its products in a method of its own. Products that
// wrap around, loops left early, counters stepped twice or changed otherwise inside the body, loops
// that run no iteration, counting down, long, uint and byte counters, nested row walks, and an
// index out of range that must still fault at the same iteration.
using System;
using System.Runtime.CompilerServices;

static class StrengthReduction
{
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Mul(int a, int b) { return a * b; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static uint MulU(uint a, uint b) { return a * b; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long MulL(long a, long b) { return a * b; }

    // Counts the iterations a faulting loop completed.
    static int done;

    // A call keeps a branch a branch.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Touch() { done++; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ColumnSum(int[] a, int n, int j)
    {
        int s = 0;
        for (int k = 0; k < n; k++)
            s += a[k * n + j];
        return s;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ColumnSumSlow(int[] a, int n, int j)
    {
        int s = 0;
        for (int k = 0; k < n; k++)
            s += a[Mul(k, n) + j];
        return s;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int MatMul(int[] a, int[] b, int n)
    {
        int h = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int sum = 0;
                for (int k = 0; k < n; k++)
                    sum += a[i * n + k] * b[k * n + j];
                h = h * 31 + sum;
            }
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int MatMulSlow(int[] a, int[] b, int n)
    {
        int h = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int sum = 0;
                for (int k = 0; k < n; k++)
                    sum += a[Mul(i, n) + k] * b[Mul(k, n) + j];
                h = h * 31 + sum;
            }
        return h;
    }

    // The products wrap around; the counter itself wraps past int.MaxValue.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Wrap(int k, int n, int j, int count)
    {
        int h = 0;
        for (int c = 0; c < count; c++) {
            h = h * 31 + (k * n + j) + (k << 5) - (k * 1000003 - 7);
            k += 7;
        }
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int WrapSlow(int k, int n, int j, int count)
    {
        int h = 0;
        for (int c = 0; c < count; c++) {
            h = h * 31 + (Mul(k, n) + j) + Mul(k, 32) - (Mul(k, 1000003) - 7);
            k += 7;
        }
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int EarlyExit(int n, int j, int limit)
    {
        int h = 0;
        for (int k = 0; k < 1000; k++) {
            int v = k * n + j;
            if (v > limit)
                return h * 7 + v + k;
            h += v;
        }
        return -h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int EarlyExitSlow(int n, int j, int limit)
    {
        int h = 0;
        for (int k = 0; k < 1000; k++) {
            int v = Mul(k, n) + j;
            if (v > limit)
                return h * 7 + v + k;
            h += v;
        }
        return -h;
    }

    // Two constant steps on different paths, and a product read after a step.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int TwoSteps(int n, int m)
    {
        int h = 0;
        for (int k = 0; k < n; k++) {
            int p = k * m;
            if ((k & 3) == 1) {
                k += 2;
                Touch();
            }
            h = h * 31 + p + k * m - k;
        }
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int TwoStepsSlow(int n, int m)
    {
        int h = 0;
        for (int k = 0; k < n; k++) {
            int p = Mul(k, m);
            if ((k & 3) == 1) {
                k += 2;
                Touch();
            }
            h = h * 31 + p + Mul(k, m) - k;
        }
        return h;
    }

    // A step by a value the loop computes: no counter.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int OtherStep(int n, int m)
    {
        int h = 1;
        for (int k = 0; k < n; k++) {
            h = h * 31 + k * m;
            if (h < 0)
                k += h & 3;
        }
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int OtherStepSlow(int n, int m)
    {
        int h = 1;
        for (int k = 0; k < n; k++) {
            h = h * 31 + Mul(k, m);
            if (h < 0)
                k += h & 3;
        }
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int MaybeNoIteration(int start, int end, int n)
    {
        int h = 5;
        int k;
        for (k = start; k < end; k++)
            h = h * 31 + k * n + 1;
        return h + k * 3;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int MaybeNoIterationSlow(int start, int end, int n)
    {
        int h = 5;
        int k;
        for (k = start; k < end; k++)
            h = h * 31 + Mul(k, n) + 1;
        return h + k * 3;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Down(int hi, int j)
    {
        int h = 0;
        for (int k = hi; k >= 0; k -= 3)
            h = h * 31 + (k << 4) + j;
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int DownSlow(int hi, int j)
    {
        int h = 0;
        for (int k = hi; k >= 0; k -= 3)
            h = h * 31 + Mul(k, 16) + j;
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long LongCounter(long from, long count, long m, int n)
    {
        long h = 0;
        for (long k = from; k < from + count; k++)
            h = h * 31 + k * m + (int)k * n;
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long LongCounterSlow(long from, long count, long m, int n)
    {
        long h = 0;
        for (long k = from; k < from + count; k++)
            h = h * 31 + MulL(k, m) + Mul((int)k, n);
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static uint UintCounter(uint from, uint count, uint m)
    {
        uint h = 0;
        for (uint k = from; k != from + count; k++)
            h = h * 31 + k * m + 3;
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static uint UintCounterSlow(uint from, uint count, uint m)
    {
        uint h = 0;
        for (uint k = from; k != from + count; k++)
            h = h * 31 + MulU(k, m) + 3;
        return h;
    }

    // A byte counter wraps at 256, its product must too.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ByteCounter(int count, int n)
    {
        int h = 0;
        byte b = 250;
        for (int c = 0; c < count; c++, b++)
            h = h * 31 + b * n;
        return h;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ByteCounterSlow(int count, int n)
    {
        int h = 0;
        byte b = 250;
        for (int c = 0; c < count; c++, b++)
            h = h * 31 + Mul(b, n);
        return h;
    }

    // Walks past the end of the array: the fault comes at the same iteration.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int WalkPastEnd(int[] a, int n, int j)
    {
        int s = 0;
        for (int k = 0; k < 100; k++) {
            s += a[k * n + j];
            done = k + 1;
        }
        return s;
    }

    // The same inside a try block of the method.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int WalkInTry(int[] a, int n, int j)
    {
        int s = 0;
        try {
            for (int k = 0; k < 100; k++)
                s += a[k * n + j];
        } catch (IndexOutOfRangeException) {
            return -s;
        }
        return s;
    }

    static int Main()
    {
        int[] a = new int[49], b = new int[49];
        for (int i = 0; i < a.Length; i++) {
            a[i] = i * 3 - 20;
            b[i] = 50 - i * i;
        }
        for (int j = 0; j < 7; j++)
            if (ColumnSum(a, 7, j) != ColumnSumSlow(a, 7, j))
                return 1;
        if (MatMul(a, b, 7) != MatMulSlow(a, b, 7) || MatMul(a, b, 0) != 0)
            return 2;
        int[][] wraps = { new[] { 0, 0x10000001, 5, 50 }, new[] { int.MaxValue - 20, 123456789, -9, 40 },
                          new[] { -1000, -77777, 3, 0 }, new[] { 1 << 30, 3, 1, 33 } };
        foreach (int[] w in wraps)
            if (Wrap(w[0], w[1], w[2], w[3]) != WrapSlow(w[0], w[1], w[2], w[3]))
                return 3;
        int[][] exits = { new[] { 13, 2, 100 }, new[] { 0x20000000, 1, 0x60000000 }, new[] { 5, 0, 1 << 20 },
                          new[] { -3, 4, 10 } };
        foreach (int[] e in exits)
            if (EarlyExit(e[0], e[1], e[2]) != EarlyExitSlow(e[0], e[1], e[2]))
                return 4;
        if (TwoSteps(40, 1234567) != TwoStepsSlow(40, 1234567) || TwoSteps(0, 9) != 0)
            return 5;
        if (OtherStep(60, 987654321) != OtherStepSlow(60, 987654321))
            return 6;
        int[][] ranges = { new[] { 5, 5, 11 }, new[] { 9, 2, 11 }, new[] { -4, 6, 0x7fffffff }, new[] { 3, 4, -1 } };
        foreach (int[] r in ranges)
            if (MaybeNoIteration(r[0], r[1], r[2]) != MaybeNoIterationSlow(r[0], r[1], r[2]))
                return 7;
        if (MaybeNoIteration(5, 5, 11) != 5 + 15)
            return 7;
        foreach (int hi in new[] { -1, 0, 2, 100, 200 })
            if (Down(hi, hi * 7) != DownSlow(hi, hi * 7))
                return 8;
        if (LongCounter(0xfffffff0L, 40, 0x100000001L, 0x10001) != LongCounterSlow(0xfffffff0L, 40, 0x100000001L, 0x10001) ||
            LongCounter(-20, 15, -3, 7) != LongCounterSlow(-20, 15, -3, 7))
            return 9;
        if (UintCounter(0xfffffff0u, 40, 0x9e3779b9u) != UintCounterSlow(0xfffffff0u, 40, 0x9e3779b9u))
            return 10;
        if (ByteCounter(20, 1000001) != ByteCounterSlow(20, 1000001))
            return 11;
        done = 0;
        try {
            WalkPastEnd(a, 7, 3);
            return 12;
        } catch (IndexOutOfRangeException) {
        }
        if (done != 7)
            return 13;
        if (WalkInTry(a, 7, 3) != -ColumnSumSlow(a, 7, 3))
            return 14;
        Console.WriteLine("strength reduction: all cases pass");
        return 100;
    }
}
