// An in-place prefix sum over an int array and a character count over a string, ROUNDS times each.
// Usage: Arrays.exe [LENGTH] [ROUNDS]; prints the checksum the reference prints.
using System;

public static class ArraysBench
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
        int n = args.Length > 0 ? Number(args[0]) : 1000000;
        int rounds = args.Length > 1 ? Number(args[1]) : 100;
        int[] a = new int[n];
        char[] chars = new char[n];
        for (int i = 0; i < n; i++) {
            a[i] = i % 17 - 8;
            chars[i] = (char)('a' + (i * 7) % 26);
        }
        string s = new string(chars);

        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            a[r % n] += r;
            for (int i = 1; i < a.Length; i++)
                a[i] += a[i - 1];
            checksum += (uint)a[n - 1];
        }
        for (int r = 0; r < rounds; r++) {
            char c = (char)('a' + r % 26);
            int count = 0;
            for (int i = 0; i < s.Length; i++)
                if (s[i] == c)
                    count++;
            checksum = checksum * 31 + (uint)count;
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
