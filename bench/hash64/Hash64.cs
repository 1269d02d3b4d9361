// 64-bit integer hashing: COUNT keys through a multiply-xorshift mixer, folded into a table of
// 4096 buckets with FNV-1a steps and a remainder by a prime, ROUNDS times.
// Usage: Hash64.exe [COUNT] [ROUNDS]; prints the checksum the reference prints.
using System;

public static class Hash64Bench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static ulong Mix(ulong x)
    {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdUL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53UL;
        x ^= x >> 33;
        return x;
    }

    public static int Main(string[] args)
    {
        int count = args.Length > 0 ? Number(args[0]) : 1000000;
        int rounds = args.Length > 1 ? Number(args[1]) : 10;
        ulong[] table = new ulong[4096];
        ulong seed = 0x9e3779b97f4a7c15UL;
        for (int r = 0; r < rounds; r++) {
            for (int i = 0; i < count; i++) {
                ulong h = Mix(seed + (ulong)i);
                int b = (int)(h >> 52);
                table[b] = (table[b] ^ h) * 0x100000001b3UL;
                if ((h & 15) == 0)
                    table[b] += h % 1000000007UL;
            }
            seed = Mix(seed ^ table[r & 4095]);
        }
        ulong checksum = 0;
        for (int i = 0; i < table.Length; i++)
            checksum = checksum * 31 + table[i];
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
