// Array elements of every width read and written in loops whose array and index live in
// registers, so that each access goes through one base + index * scale + offset operand:
// sign and zero extension of small elements, immediate stores of every width, a stored value
// that is the index itself, swaps, nested indices, elements wider than the scale reaches, and
// a failed bounds check after such accesses. Each result is checked against the same value
// computed without arrays. Returns 100, or the number of the first failing case.
using System;

static class Program
{
    static int failed;

    static void Check(int id, long got, long want)
    {
        if (got != want && failed == 0) {
            Console.WriteLine("case " + id + ": got " + got + ", want " + want);
            failed = id;
        }
    }

    static long SignedBytes(int n)
    {
        sbyte[] a = new sbyte[n];
        for (int i = 0; i < n; i++)
            a[i] = (sbyte)(i * 37);
        long sum = 0;
        for (int i = 0; i < n; i++)
            sum += a[i] * (i + 1);
        return sum;
    }

    static long UnsignedBytes(int n)
    {
        byte[] a = new byte[n];
        for (int i = 0; i < n; i++)
            a[i] = 0xF7;
        for (int i = 1; i < n; i += 3)
            a[i] = (byte)(i * 11);
        long sum = 0;
        for (int i = 0; i < n; i++)
            sum += a[i] * (i + 1);
        return sum;
    }

    static int Flags(int n)
    {
        bool[] seen = new bool[n + 1];
        for (int i = 0; i <= n; i++)
            seen[i] = false;
        for (int i = 2; i <= n; i++)
            if (!seen[i])
                for (int j = i + i; j <= n; j += i)
                    seen[j] = true;
        int count = 0;
        for (int i = 2; i <= n; i++)
            if (!seen[i])
                count++;
        return count;
    }

    static long Shorts(int n)
    {
        short[] s = new short[n];
        ushort[] u = new ushort[n];
        char[] c = new char[n];
        for (int i = 0; i < n; i++) {
            s[i] = -30000;
            u[i] = 0xFFFE;
            c[i] = 'z';
        }
        for (int i = 0; i < n; i += 2) {
            s[i] = (short)(i * 1001);
            u[i] = (ushort)(i * 977);
            c[i] = (char)(0x8000 + i);
        }
        long sum = 0;
        for (int i = 0; i < n; i++)
            sum += s[i] * 3L + u[i] * 5L + c[i] * 7L;
        return sum;
    }

    static long Ints(int n)
    {
        int[] a = new int[n];
        uint[] b = new uint[n];
        for (int i = 0; i < n; i++) {
            a[i] = -123456789;
            b[i] = 0x80000001u;
        }
        for (int i = 0; i < n; i += 4)
            a[i] = i;
        for (int i = 1; i < n; i += 4) {
            a[i + 1] = a[i] ^ i;
            b[i] = (uint)i * 2654435761u;
        }
        long sum = 0;
        for (int i = 0; i < n; i++)
            sum += a[i] + (long)b[i];
        return sum;
    }

    // Elements eight bytes wide: the scale of the address reaches them, the halves follow.
    static long Longs(int n)
    {
        long[] a = new long[n];
        for (int i = 0; i < n; i++)
            a[i] = ((long)i << 33) - i;
        long sum = 0;
        for (int i = 0; i < n; i++)
            sum ^= a[i] + i;
        return sum;
    }

    static long Permute(int n)
    {
        int[] p = new int[n];
        for (int i = 0; i < n; i++)
            p[i] = (i * 7 + 3) % n;
        for (int i = 0; i + 1 < n; i += 2) {
            int t = p[i];
            p[i] = p[i + 1];
            p[i + 1] = t;
        }
        // follow the permutation through its own elements
        long walk = 0;
        int k = 0;
        for (int step = 0; step < 3 * n; step++) {
            k = p[p[k]];
            walk = walk * 31 + k;
        }
        return walk;
    }

    static int Strings(string[] words)
    {
        int total = 0;
        for (int i = 0; i < words.Length; i++)
            total += words[i].Length * (i + 1);
        return total;
    }

    static bool ThrowsPastTheEnd(int[] a, int n)
    {
        try {
            for (int i = 0; i <= n; i++)
                a[i] = a[i] + 1;
        } catch (IndexOutOfRangeException) {
            return true;
        }
        return false;
    }

    static int Main()
    {
        const int n = 1000;

        long want = 0;
        for (int i = 0; i < n; i++)
            want += (sbyte)(i * 37) * (i + 1);
        Check(1, SignedBytes(n), want);

        want = 0;
        for (int i = 0; i < n; i++)
            want += (i % 3 == 1 ? (byte)(i * 11) : 0xF7) * (i + 1);
        Check(2, UnsignedBytes(n), want);

        int primes = 0;
        for (int i = 2; i <= n; i++) {
            bool prime = true;
            for (int d = 2; d * d <= i; d++)
                if (i % d == 0)
                    prime = false;
            if (prime)
                primes++;
        }
        Check(3, Flags(n), primes);

        want = 0;
        for (int i = 0; i < n; i++) {
            bool even = i % 2 == 0;
            want += (even ? (short)(i * 1001) : -30000) * 3L + (even ? (ushort)(i * 977) : 0xFFFE) * 5L +
                (even ? 0x8000 + i : 'z') * 7L;
        }
        Check(4, Shorts(n), want);

        want = 0;
        int previous = -123456789;
        for (int i = 0; i < n; i++) {
            int a = i % 4 == 0 ? i : -123456789;
            if (i % 4 == 2)
                a = previous ^ (i - 1);
            previous = a;
            uint b = i % 4 == 1 ? (uint)i * 2654435761u : 0x80000001u;
            want += a + (long)b;
        }
        Check(5, Ints(n), want);

        want = 0;
        for (int i = 0; i < n; i++)
            want ^= ((long)i << 33) - i + i;
        Check(6, Longs(n), want);

        int[] q = new int[n];
        for (int i = 0; i < n; i++)
            q[i] = (i * 7 + 3) % n;
        for (int i = 0; i + 1 < n; i += 2) {
            int t = q[i];
            q[i] = q[i + 1];
            q[i + 1] = t;
        }
        want = 0;
        int kk = 0;
        for (int step = 0; step < 3 * n; step++) {
            int first = (kk ^ 1) < n ? kk ^ 1 : kk;
            first = (first * 7 + 3) % n;
            kk = (first ^ 1) < n ? first ^ 1 : first;
            kk = (kk * 7 + 3) % n;
            want = want * 31 + kk;
        }
        Check(7, Permute(n), want);
        Check(8, Permute(n), WalkOf(q, n));

        Check(9, Strings(new string[] { "a", "bb", "", "dddd", "eeeee" }), 1 + 4 + 0 + 16 + 25);

        int[] small = new int[17];
        Check(10, ThrowsPastTheEnd(small, 17) ? 1 : 0, 1);
        long touched = 0;
        for (int i = 0; i < small.Length; i++)
            touched += small[i];
        Check(11, touched, 17);

        // a stored value that is the index, and an index that is a loaded element
        int[] ident = new int[n];
        for (int i = 0; i < n; i++)
            ident[i] = i;
        long chase = 0;
        for (int i = 0; i < n; i++)
            chase += ident[ident[n - 1 - i]];
        Check(12, chase, (long)n * (n - 1) / 2);

        return failed == 0 ? 100 : failed;
    }

    static long WalkOf(int[] p, int n)
    {
        long walk = 0;
        int k = 0;
        for (int step = 0; step < 3 * n; step++) {
            k = p[p[k]];
            walk = walk * 31 + k;
        }
        return walk;
    }
}
