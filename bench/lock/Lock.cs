// An uncontended lock taken and released COUNT times around a counter update.
// Usage: Lock.exe [COUNT]; prints the checksum the reference prints.
using System;

public static class LockBench
{
    static readonly object gate = new object();
    static uint counter;

    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    public static int Main(string[] args)
    {
        int count = args.Length > 0 ? Number(args[0]) : 5000000;
        for (int i = 0; i < count; i++) {
            lock (gate) {
                counter = counter * 3 + (uint)i;
            }
        }
        Console.WriteLine("checksum " + counter.ToString());
        return 0;
    }
}
