// Floating-point variables read before a call and combined after it, as `sum += f (i) * v [i]`
// compiles: the read may move past the call, never past a write of the same variable, whether the
// write is plain, inside the callee through a reference, or by a finally in the same frame. Loop
// accumulators joined by their copies at the back edge keep their values on every path.
using System;
using System.Runtime.CompilerServices;

static class FloatAccumulators
{
    static double field;

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double F(int i) { return 1.0 / (i + 1); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Bump(ref double x) { x += 100; return 2; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double SetField() { field += 1000; return 3; }

    static int failures;

    static void Check(string name, double got, double expected)
    {
        if (got != expected) {
            Console.WriteLine(name + ": " + got.ToString() + " != " + expected.ToString());
            failures++;
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Dot(double[] v)
    {
        double sum = 0;
        for (int i = 0; i < v.Length; i++)
            sum += F(i) * v[i];
        return sum;
    }

    // The same sum with the accumulator read after the call: the reference result.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static double DotAfter(double[] v)
    {
        double sum = 0;
        for (int i = 0; i < v.Length; i++) {
            double t = F(i) * v[i];
            sum = t + sum;
        }
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double ThroughReference()
    {
        double x = 1;
        // x is read before Bump changes it through its address: 1 + 2, then x is 101.
        double r = x + Bump(ref x);
        return r * 1000 + x;
    }

    // x is read, then written while the read value waits on the evaluation stack.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static double StoredBetween(double a)
    {
        double x = a * 2;
        double r = x + (x = a * 3) * F(0);
        return r * 10 + x;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double StaticField()
    {
        field = 5;
        return field + SetField();
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double WrittenByFinally()
    {
        double x = 1, r = 0;
        for (int i = 0; i < 3; i++) {
            double before = x;
            try {
                r += F(i);
            } finally {
                x = x * 2;
            }
            r += before;
        }
        return r * 100 + x;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double TwoAccumulators(double[] u, double[] v)
    {
        double a = 0, b = 0;
        for (int i = 0; i < u.Length; i++) {
            a += u[i] * v[i];
            b += v[i] * v[i];
            if (F(i) < 0.3)
                a -= b;
        }
        return a * 7 + b;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static float Single(float[] v)
    {
        float s = 1;
        for (int i = 0; i < v.Length; i++)
            s = s * (float)F(i) + v[i];
        return s;
    }

    static int Main()
    {
        double[] v = new double[40], u = new double[40];
        for (int i = 0; i < v.Length; i++) {
            v[i] = i * 0.5 - 3;
            u[i] = 7 - i * 0.25;
        }
        Check("dot", Dot(v), DotAfter(v));
        Check("reference", ThroughReference(), 3101);
        Check("stored between", StoredBetween(2), 106);
        Check("static field", StaticField(), 8);
        double r = 0, x = 1;
        for (int i = 0; i < 3; i++) {
            r += F(i) + x;
            x *= 2;
        }
        Check("finally", WrittenByFinally(), r * 100 + x);
        double a = 0, b = 0;
        for (int i = 0; i < u.Length; i++) {
            a += u[i] * v[i];
            b += v[i] * v[i];
            if (1.0 / (i + 1) < 0.3)
                a -= b;
        }
        Check("two accumulators", TwoAccumulators(u, v), a * 7 + b);
        float[] w = new float[10];
        float s = 1;
        for (int i = 0; i < w.Length; i++) {
            w[i] = i - 2.5f;
            s = s * (float)(1.0 / (i + 1)) + w[i];
        }
        Check("single", Single(w), s);
        if (failures == 0)
            Console.WriteLine("ok");
        return failures == 0 ? 100 : 1;
    }
}
