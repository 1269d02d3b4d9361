// Integer arithmetic with branches: a linear congruential sequence feeding adds, multiplies, shifts
// and data-dependent compares, so neither compiler can fold the loop away.
// Usage: IntLoop.exe [N] [ROUNDS]; prints the checksum the reference prints.
using System;

public static class IntLoopBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static uint Work(int n, uint seed)
    {
        uint x = seed, acc = 0;
        for (int i = 0; i < n; i++) {
            x = x * 1103515245u + 12345u;
            uint t = x >> 7;
            if ((t & 3) == 0)
                acc += t * 3;
            else if (t > acc)
                acc = (acc << 1) ^ t;
            else
                acc -= t + (uint)i;
            if ((int)(acc ^ x) < 0)
                acc += (uint)(i >> 2);
        }
        return acc;
    }

    public static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 10000000;
        int rounds = args.Length > 1 ? Number(args[1]) : 5;
        uint checksum = 0;
        for (int r = 0; r < rounds; r++)
            checksum = checksum * 31 + Work(n, (uint)r * 7 + 1);
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
