// Arithmetic, calls and arrays: each round fills an array from a linear congruential sequence,
// then scans it, counting low bits into a histogram and folding odd elements into a hash through a
// call, so that neither compiler can fold the work away.
// Usage: AgentIdle.exe [N] [ROUNDS]; prints the checksum the reference prints.
using System;

public static class AgentIdleBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static uint Next(uint x)
    {
        return x * 1664525u + 1013904223u;
    }

    static uint Combine(uint acc, uint v, int i)
    {
        return (acc ^ v) * 16777619u + (uint)i;
    }

    static void Fill(uint[] a, uint seed)
    {
        uint x = seed;
        for (int i = 0; i < a.Length; i++) {
            x = Next(x);
            a[i] = x >> 8;
        }
    }

    static uint Scan(uint[] a, int[] hist)
    {
        uint acc = 2166136261u;
        for (int i = 0; i < a.Length; i++) {
            uint v = a[i];
            hist[v & 15]++;
            if ((v & 1) != 0)
                acc = Combine(acc, v, i);
            else
                acc += v >> 3;
        }
        return acc;
    }

    static uint Fold(int[] hist)
    {
        uint s = 0;
        for (int k = 0; k < hist.Length; k++)
            s = s * 33 + (uint)hist[k];
        return s;
    }

    // Never called: the idle debugger client of the suite sets its breakpoint here, so the agent
    // keeps a pending breakpoint that every compilation is checked against.
    public static void Unused()
    {
        Console.WriteLine("unused");
    }

    public static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 1000000;
        int rounds = args.Length > 1 ? Number(args[1]) : 200;
        uint[] a = new uint[n];
        int[] hist = new int[16];
        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            Fill(a, (uint)r * 7 + 1);
            checksum = checksum * 31 + Scan(a, hist);
            checksum ^= Fold(hist);
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
