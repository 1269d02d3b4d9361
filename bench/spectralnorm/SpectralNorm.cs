// Spectral norm of the infinite matrix A(i,j) = 1/((i+j)(i+j+1)/2+i+1), truncated to N x N, by ten
// power iterations. Usage: SpectralNorm.exe [N]; prints the checksum the reference prints (norm * 1e9).
using System;

public static class SpectralNormBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static double A(int i, int j)
    {
        return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1);
    }

    static void MultiplyAv(int n, double[] v, double[] av)
    {
        for (int i = 0; i < n; i++) {
            double sum = 0;
            for (int j = 0; j < n; j++)
                sum += A(i, j) * v[j];
            av[i] = sum;
        }
    }

    static void MultiplyAtv(int n, double[] v, double[] atv)
    {
        for (int i = 0; i < n; i++) {
            double sum = 0;
            for (int j = 0; j < n; j++)
                sum += A(j, i) * v[j];
            atv[i] = sum;
        }
    }

    static void MultiplyAtAv(int n, double[] v, double[] tmp, double[] atav)
    {
        MultiplyAv(n, v, tmp);
        MultiplyAtv(n, tmp, atav);
    }

    public static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 300;
        double[] u = new double[n], v = new double[n], tmp = new double[n];
        for (int i = 0; i < n; i++)
            u[i] = 1;
        for (int i = 0; i < 10; i++) {
            MultiplyAtAv(n, u, tmp, v);
            MultiplyAtAv(n, v, tmp, u);
        }
        double vBv = 0, vv = 0;
        for (int i = 0; i < n; i++) {
            vBv += u[i] * v[i];
            vv += v[i] * v[i];
        }
        long checksum = (long)(Math.Sqrt(vBv / vv) * 1e9);
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
