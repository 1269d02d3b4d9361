// Array.Copy of an int array and Buffer.BlockCopy of a byte array, ROUNDS times each.
// Usage: ArrayCopy.exe [BYTES] [ROUNDS]; prints the checksum the reference prints.
using System;

public static class ArrayCopyBench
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
        int bytes = args.Length > 0 ? Number(args[0]) : 4 * 1024 * 1024;
        int rounds = args.Length > 1 ? Number(args[1]) : 100;
        int n = bytes / 4;
        int[] src = new int[n], dst = new int[n];
        for (int i = 0; i < n; i++)
            src[i] = i * 7 + 1;
        byte[] bsrc = new byte[bytes], bdst = new byte[bytes];
        for (int i = 0; i < bytes; i++)
            bsrc[i] = (byte)(i * 13);

        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            src[r % n] = r;
            Array.Copy(src, 0, dst, 0, n);
            checksum += (uint)dst[(r * 31) % n];
        }
        for (int r = 0; r < rounds; r++) {
            bsrc[r % bytes] = (byte)r;
            Buffer.BlockCopy(bsrc, 0, bdst, 0, bytes);
            checksum += bdst[(r * 31) % bytes];
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
