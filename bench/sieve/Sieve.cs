// The sieve of Eratosthenes over a bool array, ROUNDS times.
// Usage: Sieve.exe [LIMIT] [ROUNDS]; prints the checksum the reference prints.
using System;

public static class SieveBench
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
        int limit = args.Length > 0 ? Number(args[0]) : 1000000;
        int rounds = args.Length > 1 ? Number(args[1]) : 20;
        bool[] composite = new bool[limit + 1];
        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            for (int i = 0; i <= limit; i++)
                composite[i] = false;
            int count = 0;
            for (int i = 2; i <= limit; i++) {
                if (composite[i])
                    continue;
                count++;
                checksum += (uint)i;
                if (i <= limit / i)
                    for (int j = i * i; j <= limit; j += i)
                        composite[j] = true;
            }
            checksum = checksum * 31 + (uint)count;
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
