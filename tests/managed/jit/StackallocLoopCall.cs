// A stackalloc buffer of variable size, filled in one loop and read back in a second whose body
// calls another method: the size, the buffer and the loop counters stay live across the
// allocation and the calls. Compiled with optimisation, the size lives in a register the
// allocation must leave intact. Main returns 100, or the number of the first failed case.
using System;

unsafe class StackallocLoopCall
{
    static int Twice(int v) { return v * 2; }

    static int calls;

    static int Counted(int v)
    {
        calls++;
        return v;
    }

    // Bytes i + 1 written, read back doubled through a call.
    static int Sum(int n)
    {
        byte* buf = stackalloc byte[n];
        for (int i = 0; i < n; i++)
            buf[i] = (byte)(i + 1);
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += Twice(buf[i]);
        return sum;
    }

    // The size itself is read after the allocation: every iteration and the result count it.
    static int Count(int n)
    {
        calls = 0;
        byte* buf = stackalloc byte[n];
        for (int i = 0; i < n; i++)
            buf[i] = 7;
        int seen = 0;
        for (int i = 0; i < n; i++)
            seen += Counted(buf[i]) == 7 ? 1 : 0;
        return seen == calls ? seen * 100000 + n : -1;
    }

    // Two buffers whose sizes derive from one variable, the second made after the first is full.
    static int Two(int n)
    {
        byte* a = stackalloc byte[n];
        for (int i = 0; i < n; i++)
            a[i] = (byte)i;
        int m = n * 2;
        byte* b = stackalloc byte[m];
        for (int i = 0; i < m; i++)
            b[i] = (byte)(a[i / 2] + 1);
        int sum = 0;
        for (int i = 0; i < m; i++)
            sum += Twice(b[i]) + Sum(1);
        return sum + n;
    }

    static int Expected(int n)
    {
        int s = 0;
        for (int i = 0; i < n; i++)
            s += 2 * (byte)(i + 1);
        return s;
    }

    static int ExpectedTwo(int n)
    {
        int s = 0;
        for (int i = 0; i < 2 * n; i++)
            s += 2 * (byte)(i / 2 + 1) + 2;
        return s + n;
    }

    static int Main()
    {
        // Sizes below, at and across the 16-byte rounding and the page the allocation probes.
        int[] sizes = { 0, 1, 10, 15, 16, 17, 100, 4095, 4096, 4097, 10000 };
        for (int k = 0; k < sizes.Length; k++) {
            int n = sizes [k];
            if (Sum(n) != Expected(n)) {
                Console.WriteLine("Sum({0}) = {1}, expected {2}", n, Sum(n), Expected(n));
                return 1 + 3 * k;
            }
            if (Count(n) != n * 100000 + n) {
                Console.WriteLine("Count({0}) = {1}", n, Count(n));
                return 2 + 3 * k;
            }
            if (Two(n) != ExpectedTwo(n)) {
                Console.WriteLine("Two({0}) = {1}, expected {2}", n, Two(n), ExpectedTwo(n));
                return 3 + 3 * k;
            }
        }
        return 100;
    }
}
