// Dictionary<int,int>: COUNT inserts into a new dictionary, then COUNT hits and COUNT misses, ROUNDS times.
// Usage: Dictionary.exe [COUNT] [ROUNDS]; prints the checksum the reference prints.
using System;
using System.Collections.Generic;

public static class DictionaryBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    public static int Main(string[] args)
    {
        int count = args.Length > 0 ? Number(args[0]) : 100000;
        int rounds = args.Length > 1 ? Number(args[1]) : 5;
        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            Dictionary<int, int> d = new Dictionary<int, int>();
            for (int i = 0; i < count; i++)
                d[(int)((uint)i * 7919u)] = i + r;
            for (int i = 0; i < count; i++) {
                int v;
                if (d.TryGetValue((int)((uint)i * 7919u), out v))
                    checksum = checksum * 31 + (uint)v;
                if (d.TryGetValue((int)((uint)i * 7919u + 1), out v))
                    checksum += 1;
            }
            checksum = checksum * 31 + (uint)d.Count;
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
