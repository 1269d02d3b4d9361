// Boxing and unboxing ints: every iteration boxes a new int into a ring of 64 slots and unboxes
// an older one. Usage: Boxing.exe [COUNT]; prints the checksum the reference prints.
using System;

public static class BoxingBench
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
        int count = args.Length > 0 ? Number(args[0]) : 20000000;
        object[] ring = new object[64];
        for (int i = 0; i < ring.Length; i++)
            ring[i] = 0;
        uint checksum = 0;
        for (int i = 0; i < count; i++) {
            ring[i & 63] = i * 3 + 1;
            checksum += (uint)(int)ring[(i * 5) & 63];
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
