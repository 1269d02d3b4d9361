// Doubles combined with a value read from memory (a local's or argument's slot, a field, an
// array element) by each of the four operations, the memory operand on either side, inside
// deeper expressions, in loops, and read through a null reference inside a handler that runs
// many times (the x87 stack must come out of each fault as it went in). Every value is exact,
// so each result has one right answer. Returns 100, or the number of the first failing case.
using System;
using System.Runtime.CompilerServices;

class Box
{
    public double X, Y;
}

static class Program
{
    static int failed;

    static void Check(int id, double got, double want)
    {
        bool ok = double.IsNaN(want) ? double.IsNaN(got) : got == want && (want != 0 || 1 / got == 1 / want);
        if (!ok && failed == 0) {
            Console.WriteLine("case " + id + ": got " + got + ", want " + want);
            failed = id;
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double P(double v) { return v; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Sub(double x, double y) { return x - y; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double SubR(double x, double y) { return y - x; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Div(double x, double y) { return x / y; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double DivR(double x, double y) { return y / x; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Chain(double a, double b, double c, double d)
    {
        return (a - b) / (c - d) + (d / c - b * a) * (b - d);
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double FieldsOf(Box o, double k)
    {
        return (o.X - o.Y) * 1000 + (o.Y / o.X) * 100 + (k - o.X) * 10 + k / o.Y;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Dot(double[] a, double[] b)
    {
        double sum = 0;
        for (int i = 0; i < a.Length; i++)
            sum += a[i] * b[i];
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Differences(double[] a, double[] b, double[] d)
    {
        double q = 0;
        for (int i = 0; i < a.Length; i++) {
            d[i] = a[i] - b[i];
            q += b[i] / a[i] - d[i];
        }
        return q;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double ThroughNull(Box o, double k)
    {
        try {
            return k - o.X * (k / o.Y);
        } catch (NullReferenceException) {
            return -k;
        }
    }

    // the fault comes from the operation that reads the field, with k + 1 on the stack
    [MethodImpl(MethodImplOptions.NoInlining)]
    static double FaultInOperation(Box o, double k)
    {
        try {
            return (k + 1) * o.X;
        } catch (NullReferenceException) {
            return -k;
        }
    }

    public static int Main()
    {
        double a = P(6), b = P(1.5), z = P(0), inf = P(double.PositiveInfinity);

        double[] table = {
            a - b, 4.5, b - a, -4.5, a / b, 4, b / a, 0.25, a * b, 9, a + b, 7.5,
            a * a, 36, b / z, double.PositiveInfinity, z / z, double.NaN, inf - inf, double.NaN,
            z - z, 0.0, -z - z, -0.0,
        };
        for (int i = 0; i < table.Length; i += 2)
            Check(1 + i / 2, table[i], table[i + 1]);

        double[] calls = {
            Sub(a, b), 4.5, SubR(a, b), -4.5, Div(a, b), 4, DivR(a, b), 0.25,
            Chain(6, 1.5, 3, 0.75), 2 + (0.25 - 9) * 0.75,
            FieldsOf(new Box { X = 2, Y = 0.5 }, 3), 1500 + 25 + 10 + 6,
        };
        for (int i = 0; i < calls.Length; i += 2)
            Check(20 + i / 2, calls[i], calls[i + 1]);

        double[] u = new double[9], v = new double[9], d = new double[9];
        for (int i = 0; i < u.Length; i++) {
            u[i] = (i + 1) * 0.5;
            v[i] = (i + 1) * 2;
        }
        Check(30, Dot(u, v), 285);
        // each step: b / a is 4, a - b is -1.5 (i + 1)
        Check(31, Differences(u, v, d), 9 * 4 + 1.5 * 45);
        Check(32, d[8], -13.5);

        double faults = 0;
        for (int i = 0; i < 20; i++)
            faults += ThroughNull(null, i) + ThroughNull(new Box { X = 0.5, Y = 2 }, 4);
        // a null box gives -i, the real one 4 - 0.5 * 2 = 3
        Check(40, faults, -190 + 60);
        Check(41, Chain(6, 1.5, 3, 0.75) - Chain(6, 1.5, 3, 0.75), 0);
        faults = 0;
        for (int i = 0; i < 20; i++)
            faults += FaultInOperation(null, i) + FaultInOperation(new Box { X = 0.5 }, i);
        // -i, then (i + 1) / 2
        Check(42, faults, -190 + 105);
        Check(43, Dot(u, v), 285);

        return failed == 0 ? 100 : failed;
    }
}
