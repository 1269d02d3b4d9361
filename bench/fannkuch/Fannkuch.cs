// Fannkuch-redux: the pancake flips of every permutation of N elements.
// Usage: Fannkuch.exe [N]; prints the checksum the reference prints (flip checksum * 1000 + max flips).
using System;

public static class FannkuchBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static int Run(int n, out int maxFlips)
    {
        int[] perm = new int[n], perm1 = new int[n], count = new int[n];
        int permCount = 0, r = n, checksum = 0;
        maxFlips = 0;
        for (int i = 0; i < n; i++)
            perm1[i] = i;
        for (;;) {
            for (; r != 1; r--)
                count[r - 1] = r;
            for (int i = 0; i < n; i++)
                perm[i] = perm1[i];
            int flips = 0, k;
            while ((k = perm[0]) != 0) {
                int k2 = (k + 1) >> 1;
                for (int i = 0; i < k2; i++) {
                    int t = perm[i];
                    perm[i] = perm[k - i];
                    perm[k - i] = t;
                }
                flips++;
            }
            if (flips > maxFlips)
                maxFlips = flips;
            checksum += (permCount & 1) == 0 ? flips : -flips;
            for (;;) {
                if (r == n)
                    return checksum;
                int perm0 = perm1[0];
                for (int i = 0; i < r; i++)
                    perm1[i] = perm1[i + 1];
                perm1[r] = perm0;
                if (--count[r] > 0)
                    break;
                r++;
            }
            permCount++;
        }
    }

    public static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 9;
        int maxFlips;
        int checksum = Run(n, out maxFlips);
        Console.WriteLine("checksum " + ((uint)(checksum * 1000 + maxFlips)).ToString());
        return 0;
    }
}
