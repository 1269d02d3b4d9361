// y = a * x + y over float arrays, four lanes at a time through Orva.Simd's Vector4f. Prints a
// checksum of y that the C reference (SSE intrinsics) prints too.
using Orva.Simd;

static class Saxpy
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static int Main(string[] args)
    {
        int n = args.Length > 0 ? Number(args[0]) : 4096;
        int reps = args.Length > 1 ? Number(args[1]) : 6000;
        float[] x = new float[n], y = new float[n];
        for (int i = 0; i < n; i++) {
            x[i] = (i % 17) * 0.25f;
            y[i] = (i % 5) * 0.5f;
        }
        Vector4f a = new Vector4f(0.75f);
        for (int r = 0; r < reps; r++)
            for (int i = 0; i + 4 <= n; i += 4)
                ArrayExtensions.SetVector(y, a * ArrayExtensions.GetVector(x, i) + ArrayExtensions.GetVector(y, i), i);
        double sum = 0;
        for (int i = 0; i < n; i++)
            sum += y[i] * (double)(i % 7 + 1);
        System.Console.WriteLine("checksum " + (long)(sum * 1024.0));
        return 0;
    }
}
