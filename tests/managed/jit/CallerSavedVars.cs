// Variables kept in EAX, ECX or EDX: loops with more live variables than the three callee-saved
// registers hold, beside divisions and remainders (EAX and EDX), shifts by a variable (ECX), byte
// stores (a byte register), calls (all three lost, but a call's result may go to one) and 64-bit
// arithmetic, in the loop itself or in a block the variables only pass through. Each kernel has a twin that keeps the same
// variables in an array, which never lives in a register; both must agree.
using System;
using System.Runtime.CompilerServices;

static class CallerSavedVars
{
    static int failures;

    static void Check(string what, long got, long want)
    {
        if (got != want) {
            Console.WriteLine("{0}: got {1}, want {2}", what, got, want);
            failures++;
        }
    }

    // Divides and shifts by a variable: EAX, ECX and EDX all change.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Mix(int x) { return (x * 31 + 7) / 3 + (x << (x & 7)) + x % 5; }

    // Six accumulators live across a loop that divides.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Divide(int n, int d)
    {
        int a = 1, b = 2, c = 3, e = 4, f = 5, g = 6;
        for (int i = 1; i <= n; i++) {
            a += i;
            b ^= a;
            c += b / (i + d);
            e += c % (i + 3);
            f += e + a;
            g += f ^ b;
        }
        return a + b * 3 + c * 5 + e * 7 + f * 11 + g * 13;
    }

    static int DivideTwin(int n, int d)
    {
        int[] v = { 1, 2, 3, 4, 5, 6 };
        for (int i = 1; i <= n; i++) {
            v[0] += i;
            v[1] ^= v[0];
            v[2] += v[1] / (i + d);
            v[3] += v[2] % (i + 3);
            v[4] += v[3] + v[0];
            v[5] += v[4] ^ v[1];
        }
        return v[0] + v[1] * 3 + v[2] * 5 + v[3] * 7 + v[4] * 11 + v[5] * 13;
    }

    // Shifts by a count that changes every iteration, unsigned and signed.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Shift(int n, int seed)
    {
        int h = seed, a = 3, b = 5, c = 7, e = 11, f = 13;
        for (int i = 0; i < n; i++) {
            int s = (i + a) & 31;
            h ^= (h << s) | (int) ((uint) h >> (32 - s));
            a += h >> (b & 15);
            b += a;
            c ^= b << (c & 7);
            e += c;
            f += e ^ h;
        }
        return h + a + b + c + e + f;
    }

    static int ShiftTwin(int n, int seed)
    {
        int[] v = { seed, 3, 5, 7, 11, 13 };
        for (int i = 0; i < n; i++) {
            int s = (i + v[1]) & 31;
            v[0] ^= (v[0] << s) | (int) ((uint) v[0] >> (32 - s));
            v[1] += v[0] >> (v[2] & 15);
            v[2] += v[1];
            v[3] ^= v[2] << (v[3] & 7);
            v[4] += v[3];
            v[5] += v[4] ^ v[0];
        }
        return v[0] + v[1] + v[2] + v[3] + v[4] + v[5];
    }

    // Byte stores of sums of variables, and byte loads back.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Bytes(byte[] buf, int n)
    {
        int a = 1, b = 2, c = 3, e = 4, f = 5, sum = 0;
        for (int i = 0; i < n; i++) {
            buf[i & 63] = (byte) (a + b);
            buf[(i + 1) & 63] = (byte) (c ^ e);
            a += f;
            b += a;
            c += b;
            e ^= c;
            f += 3;
            sum += buf[(i * 7) & 63];
        }
        return sum + a + b + c + e + f;
    }

    static int BytesTwin(byte[] buf, int n)
    {
        int[] v = { 1, 2, 3, 4, 5, 0 };
        for (int i = 0; i < n; i++) {
            buf[i & 63] = (byte) (v[0] + v[1]);
            buf[(i + 1) & 63] = (byte) (v[2] ^ v[3]);
            v[0] += v[4];
            v[1] += v[0];
            v[2] += v[1];
            v[3] ^= v[2];
            v[4] += 3;
            v[5] += buf[(i * 7) & 63];
        }
        return v[5] + v[0] + v[1] + v[2] + v[3] + v[4];
    }

    // A call in the loop: nothing may stay in a caller-saved register across it.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Call(int n)
    {
        int a = 1, b = 2, c = 3;
        for (int i = 0; i < n; i++) {
            a += Mix(i);
            b += a;
            c ^= b;
        }
        return a + b + c;
    }

    static int CallTwin(int n)
    {
        int[] v = { 1, 2, 3 };
        for (int i = 0; i < n; i++) {
            v[0] += Mix(i);
            v[1] += v[0];
            v[2] ^= v[1];
        }
        return v[0] + v[1] + v[2];
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int[] Make(int n)
    {
        int[] a = new int[n];
        for (int i = 0; i < n; i++)
            a[i] = Mix(i);
        return a;
    }

    // Variables a call defines, read in a loop after it: the call changes no register they
    // hold, the later calls come after their last reads.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int AfterCall(int n)
    {
        int[] a = Make(n);
        int m = Mix(n);
        int s = 0, t = 1, u = 2;
        for (int i = 0; i < a.Length; i++) {
            s += a[i] ^ m;
            t += s >> 2;
            u ^= t + a[i];
        }
        return s + t + u + Mix(s) + Mix(u);
    }

    static int AfterCallTwin(int n)
    {
        int[] a = Make(n);
        int[] v = { Mix(n), 0, 1, 2 };
        for (int i = 0; i < a.Length; i++) {
            v[1] += a[i] ^ v[0];
            v[2] += v[1] >> 2;
            v[3] ^= v[2] + a[i];
        }
        return v[1] + v[2] + v[3] + Mix(v[1]) + Mix(v[3]);
    }

    // An inner loop free of calls inside an outer loop that calls and divides: the inner
    // loop's own variables may take caller-saved registers, those of the outer loop pass
    // through the call.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Nested(int[] data, int rounds)
    {
        int total = 0, scale = 3, bias = 1;
        for (int r = 0; r < rounds; r++) {
            int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int i = 0; i < data.Length; i++) {
                int x = data[i];
                s0 += x;
                s1 ^= x * scale;
                s2 += s1 >> 3;
                s3 += s0 + bias;
            }
            total += Mix(s0 + s1) + s2 / (r + 1) + s3 % (r + 2);
            scale += total & 3;
            bias ^= total;
        }
        return total;
    }

    static int NestedTwin(int[] data, int rounds)
    {
        int[] v = new int[7];
        v[1] = 3;
        v[2] = 1;
        for (int r = 0; r < rounds; r++) {
            v[3] = v[4] = v[5] = v[6] = 0;
            for (int i = 0; i < data.Length; i++) {
                int x = data[i];
                v[3] += x;
                v[4] ^= x * v[1];
                v[5] += v[4] >> 3;
                v[6] += v[3] + v[2];
            }
            v[0] += Mix(v[3] + v[4]) + v[5] / (r + 1) + v[6] % (r + 2);
            v[1] += v[0] & 3;
            v[2] ^= v[0];
        }
        return v[0];
    }

    // 64-bit arithmetic beside many 32-bit variables: register pairs and helper calls.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static long Wide(int n, long seed)
    {
        long acc = seed;
        int a = 1, b = 2, c = 3, e = 4, f = 5;
        for (int i = 0; i < n; i++) {
            acc = acc * 6364136223846793005L + (a ^ b);
            acc ^= acc >> (c & 31);
            a += (int) acc;
            b += a ^ e;
            c += b;
            e += (int) (acc % 1000);
            f ^= e;
        }
        return acc + a + b + c + e + f;
    }

    static long WideTwin(int n, long seed)
    {
        long acc = seed;
        int[] v = { 1, 2, 3, 4, 5 };
        for (int i = 0; i < n; i++) {
            acc = acc * 6364136223846793005L + (v[0] ^ v[1]);
            acc ^= acc >> (v[2] & 31);
            v[0] += (int) acc;
            v[1] += v[0] ^ v[3];
            v[2] += v[1];
            v[3] += (int) (acc % 1000);
            v[4] ^= v[3];
        }
        return acc + v[0] + v[1] + v[2] + v[3] + v[4];
    }

    // Arguments read in every iteration, beside locals that outnumber the registers.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Args(int p, int q, int r, int s, int t, int n)
    {
        int a = 0, b = 0;
        for (int i = 0; i < n; i++) {
            a += p ^ i;
            b += q + (a & r);
            p += s;
            q ^= t + b;
        }
        return a + b + p + q + r + s + t;
    }

    static int ArgsTwin(int p, int q, int r, int s, int t, int n)
    {
        int[] v = { p, q, r, s, t, 0, 0 };
        for (int i = 0; i < n; i++) {
            v[5] += v[0] ^ i;
            v[6] += v[1] + (v[5] & v[2]);
            v[0] += v[3];
            v[1] ^= v[4] + v[6];
        }
        return v[5] + v[6] + v[0] + v[1] + v[2] + v[3] + v[4];
    }

    // An exception caught inside the loop, with the variables read again after the handler.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Catch(int[] data, int n)
    {
        int a = 1, b = 2, c = 3, e = 4, f = 5;
        for (int i = 0; i < n; i++) {
            try {
                a += data[i];
            } catch (IndexOutOfRangeException) {
                b += a;
            }
            c += a ^ b;
            e += c;
            f ^= e;
        }
        return a + b + c + e + f;
    }

    static int CatchTwin(int[] data, int n)
    {
        int[] v = { 1, 2, 3, 4, 5 };
        for (int i = 0; i < n; i++) {
            if (i < data.Length)
                v[0] += data[i];
            else
                v[1] += v[0];
            v[2] += v[0] ^ v[1];
            v[3] += v[2];
            v[4] ^= v[3];
        }
        return v[0] + v[1] + v[2] + v[3] + v[4];
    }

    static int Main()
    {
        foreach (int n in new[] { 0, 1, 7, 300 }) {
            Check("Divide " + n, Divide(n, 2), DivideTwin(n, 2));
            Check("Shift " + n, Shift(n, 0x1234567), ShiftTwin(n, 0x1234567));
            Check("Bytes " + n, Bytes(new byte[64], n), BytesTwin(new byte[64], n));
            Check("Call " + n, Call(n), CallTwin(n));
            Check("Wide " + n, Wide(n, 99), WideTwin(n, 99));
            Check("Args " + n, Args(1, 2, 3, 4, 5, n), ArgsTwin(1, 2, 3, 4, 5, n));
            Check("AfterCall " + n, AfterCall(n), AfterCallTwin(n));
        }
        int[] data = new int[50];
        for (int i = 0; i < data.Length; i++)
            data[i] = i * 37 - 500;
        foreach (int rounds in new[] { 0, 1, 9 })
            Check("Nested " + rounds, Nested(data, rounds), NestedTwin(data, rounds));
        Check("Catch", Catch(data, 60), CatchTwin(data, 60));
        return failures == 0 ? 100 : 1;
    }
}
