// Stores to the stack slots of variables that look dead where they are made but are read through
// another path: the next iteration of a loop, an exception handler, a reference to the variable,
// one arm of a branch, the other half of a 64-bit value. Each method keeps more values live than
// there are registers, so that its variables live in slots. x87 values are stored to be rounded
// to their variable's precision: that rounding must show in the results. Doubles print as bit
// patterns; the output is compared with the SDK's.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Explicit)]
struct Overlay
{
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public long L;
}

static class DeadSlotStores
{
    static int sink;

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Thrower(int i)
    {
        if (i == 3)
            throw new InvalidOperationException();
        sink += i;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void AddThrough(ref int x, int v) { x += v; }

    // Each variable is stored at the end of the body and read only at the top of the next pass.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int BackEdge(int n)
    {
        int a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7;
        for (int i = 0; i < n; i++) {
            int t = a + b * c - d + (e ^ f) + g;
            a = b; b = c; c = d; d = e; e = f; f = g;
            g = t & 0xFFFF;
        }
        return a * 7 + b * 11 + c * 13 + d * 17 + e * 19 + f * 23 + g;
    }

    // A value overwritten on every path before it is read: its first stores are really dead, and
    // the survivors still reach the end.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Overwritten(int[] v)
    {
        int x = 0, y = 0, z = 0, w = 0, u = 0;
        for (int i = 0; i < v.Length; i++) {
            x = v[i] * 3;
            y = x + i;
            x = y - 1;
            z += x;
            w ^= y;
            u = z + w + x;
        }
        return x + y * 3 + z * 5 + w * 7 + u;
    }

    // Stored before a call that may throw, read only by the handler.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ReadInHandler(int n)
    {
        int last = -1, p = 0, q = 1, r = 2, s = 3;
        try {
            for (int i = 0; i < n; i++) {
                last = i * 10 + p;
                p = q + r; q = r + s; r = s + p; s = p ^ q;
                Thrower(i);
                last = -2;
            }
        } catch (InvalidOperationException) {
            return last + p + q + r + s;
        }
        return last;
    }

    // Stored, then read and written through a reference.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ThroughReference(int n)
    {
        int total = 0, a = 1, b = 2, c = 3, d = 4;
        for (int i = 0; i < n; i++) {
            total = a + b;
            AddThrough(ref total, c * d);
            a = b + total; b = c; c = d; d = total & 255;
        }
        return total + a + b + c + d;
    }

    // Stored on every pass, read only on the passes that take one arm.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int OneArm(int[] v)
    {
        int saved = 0, acc = 0, k = 0, m = 0, h = 17;
        for (int i = 0; i < v.Length; i++) {
            saved = v[i] + h;
            h = h * 31 + k;
            if ((v[i] & 3) == 0) {
                acc += saved;
                k++;
            } else {
                m ^= h;
            }
        }
        return acc * 3 + k + m + h;
    }

    // 64-bit variables: each half has a store of its own.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static long Longs(int n)
    {
        long a = 1, b = 0x100000001L, c = -5, d = 7;
        for (int i = 0; i < n; i++) {
            long t = a * 3 + (b >> 3) - c;
            a = b; b = c ^ t; c = d + i; d = t;
        }
        return a + b * 3 + c * 5 + d * 7;
    }

    // Small integers: partial-word stores.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Narrow(int n)
    {
        byte b = 250;
        short s = -3;
        bool flip = false;
        char ch = 'a';
        int total = 0;
        for (int i = 0; i < n; i++) {
            b = (byte) (b + 3);
            s = (short) (s * 5 + b);
            flip = !flip;
            if (flip)
                ch = (char) (ch + 1);
            total += b + s + ch + (flip ? 1 : 0);
        }
        return total + b + s + ch;
    }

    // Floating-point variables: a product stored to a float is rounded to single precision, and
    // accumulators carried around the loop keep every pass's value.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Floats(double[] v)
    {
        double sum = 0, prev = 0.1, sq = 0;
        float narrow = 0;
        for (int i = 0; i < v.Length; i++) {
            narrow = (float) (v[i] * prev);
            double t = narrow;
            sum += t * 1.0000001;
            sq += v[i] * v[i] / 3.0;
            prev = v[i] + sum * 1e-3;
        }
        return sum + sq + narrow + prev;
    }

    // A float variable stored and read back in the same block: the read sees the rounded value.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Rounded(double a, double b, int n)
    {
        double total = 0;
        for (int i = 0; i < n; i++) {
            float f = (float) (a / (b + i));
            double g = a / (b + i);
            total += (g - f) * 1e8;
        }
        return total;
    }

    static void Print(string name, long value)
    {
        Console.WriteLine(name + " " + value.ToString());
    }

    static void PrintDouble(string name, double value)
    {
        Overlay o = new Overlay();
        o.D = value;
        Console.WriteLine(name + " " + o.L.ToString("X16"));
    }

    static int Main()
    {
        int[] ints = new int[40];
        double[] doubles = new double[40];
        for (int i = 0; i < ints.Length; i++) {
            ints[i] = (i * 37 + 11) % 23 - 7;
            doubles[i] = (i * 1.37 + 0.11) / (i + 3);
        }
        foreach (int n in new[] { 0, 1, 2, 7, 50 }) {
            Print("back-edge " + n.ToString(), BackEdge(n));
            Print("handler " + n.ToString(), ReadInHandler(n));
            Print("reference " + n.ToString(), ThroughReference(n));
            Print("longs " + n.ToString(), Longs(n));
            Print("narrow " + n.ToString(), Narrow(n));
            PrintDouble("rounded " + n.ToString(), Rounded(1.0, 3.0, n));
        }
        Print("overwritten", Overwritten(ints));
        Print("overwritten-empty", Overwritten(new int[0]));
        Print("one-arm", OneArm(ints));
        PrintDouble("floats", Floats(doubles));
        PrintDouble("floats-empty", Floats(new double[0]));
        return 0;
    }
}
