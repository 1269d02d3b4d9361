// Recursive Fibonacci: a call-and-return benchmark with almost no other work.
// Usage: Calls.exe [N] [ROUNDS]; prints the checksum the reference prints.
using System;

public static class CallsBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static int Fib(int n)
    {
        if (n < 2)
            return n;
        return Fib(n - 1) + Fib(n - 2);
    }

    public static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 30;
        int rounds = args.Length > 1 ? Number(args[1]) : 5;
        uint checksum = 0;
        // The argument changes with the round so no round can reuse another's result.
        for (int r = 0; r < rounds; r++)
            checksum = checksum * 31 + (uint)Fib(n - (r & 1));
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
