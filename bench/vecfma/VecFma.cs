// c = a * b + c over float arrays, repeated: "vector" four lanes at a time through Orva.Simd's
// Vector4f, "scalar" one element at a time. The products and sums are exact in single precision,
// so both forms print the checksum of the C reference (SSE intrinsics).
using Orva.Simd;

static class VecFma
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static void Vector(float[] a, float[] b, float[] c, int reps)
    {
        int n = a.Length;
        for (int r = 0; r < reps; r++)
            for (int i = 0; i + 4 <= n; i += 4)
                c.SetVector(a.GetVector(i) * b.GetVector(i) + c.GetVector(i), i);
    }

    static void Scalar(float[] a, float[] b, float[] c, int reps)
    {
        int n = a.Length;
        for (int r = 0; r < reps; r++)
            for (int i = 0; i < n; i++)
                c[i] = a[i] * b[i] + c[i];
    }

    static int Main(string[] args)
    {
        bool vector = args.Length == 0 || args[0] != "scalar";
        int n = args.Length > 1 ? Number(args[1]) : 4096;
        int reps = args.Length > 2 ? Number(args[2]) : 4000;
        float[] a = new float[n], b = new float[n], c = new float[n];
        for (int i = 0; i < n; i++) {
            a[i] = (i % 17) * 0.25f;
            b[i] = (i % 7) * 0.125f;
            c[i] = (i % 5) * 0.5f;
        }
        if (vector)
            Vector(a, b, c, reps);
        else
            Scalar(a, b, c, reps);
        double sum = 0;
        for (int i = 0; i < n; i++)
            sum += c[i] * (double)(i % 7 + 1);
        System.Console.WriteLine("checksum " + (long)(sum * 1024.0));
        return 0;
    }
}
