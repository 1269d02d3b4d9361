// Multiplication of two N x N matrices held in flat arrays, of ints or of doubles.
// Usage: MatMul.exe int|double [N]; prints the checksum the reference prints.
using System;

public static class MatMulBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static uint Ints(int n)
    {
        int[] a = new int[n * n], b = new int[n * n], c = new int[n * n];
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                a[i * n + j] = (i * 3 + j * 7) % 11 - 5;
                b[i * n + j] = (i * 5 + j * 2) % 13 - 6;
            }
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int sum = 0;
                for (int k = 0; k < n; k++)
                    sum += a[i * n + k] * b[k * n + j];
                c[i * n + j] = sum;
            }
        uint checksum = 0;
        for (int i = 0; i < n * n; i++)
            checksum = checksum * 31 + (uint)c[i];
        return checksum;
    }

    static uint Doubles(int n)
    {
        double[] a = new double[n * n], b = new double[n * n], c = new double[n * n];
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                a[i * n + j] = ((i * 3 + j * 7) % 11 - 5) * 0.5;
                b[i * n + j] = ((i * 5 + j * 2) % 13 - 6) * 0.25;
            }
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                double sum = 0;
                for (int k = 0; k < n; k++)
                    sum += a[i * n + k] * b[k * n + j];
                c[i * n + j] = sum;
            }
        uint checksum = 0;
        for (int i = 0; i < n * n; i++)
            checksum = checksum * 31 + (uint)(int)(c[i] * 8);
        return checksum;
    }

    public static int Main(string[] args)
    {
        bool ints = args.Length == 0 || args[0] == "int";
        int n = args.Length > 1 ? Number(args[1]) : 200;
        uint checksum = ints ? Ints(n) : Doubles(n);
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
