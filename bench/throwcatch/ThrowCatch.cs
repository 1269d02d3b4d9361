// An exception thrown two calls deep and caught, COUNT times.
// Usage: ThrowCatch.exe [COUNT]; prints the checksum the reference prints.
using System;

sealed class CodeException : Exception
{
    public readonly int Code;

    public CodeException(int code) { Code = code; }
}

public static class ThrowCatchBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static int Inner(int i)
    {
        if ((i & 3) != 3)
            throw new CodeException(i & 255);
        return i;
    }

    static int Outer(int i)
    {
        return Inner(i) + 1;
    }

    public static int Main(string[] args)
    {
        int count = args.Length > 0 ? Number(args[0]) : 100000;
        uint checksum = 0;
        for (int i = 0; i < count; i++) {
            try {
                checksum = checksum * 31 + (uint)Outer(i);
            } catch (CodeException e) {
                checksum = checksum * 7 + (uint)e.Code;
            }
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
