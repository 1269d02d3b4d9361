// Self-checking: loops whose exits and continues join paths that change a variable (the join's
// copies then belong on the edges, not in the loop's condition), and 64-bit xor, or, add and
// subtract with a value whose high word is zero (one half works with a zero, and add and subtract
// must keep the carry into it). Main returns 100, or the number of the first failed group (the
// row is printed).
using System;

static class LoopExitJoins
{
    static int Fail(int group, int row, ulong got, ulong want)
    {
        Console.WriteLine("group " + group + " row " + row + ": got " + got + ", want " + want);
        return group;
    }

    // The sieve: a continue, and an inner loop whose exit joins it, both before count's join.
    static int Primes(int limit, out uint sum)
    {
        bool[] composite = new bool[limit + 1];
        int count = 0;
        sum = 0;
        for (int i = 2; i <= limit; i++) {
            if (composite[i])
                continue;
            count++;
            sum += (uint)i;
            if (i <= limit / i)
                for (int j = i * i; j <= limit; j += i)
                    composite[j] = true;
        }
        return count;
    }

    // Two variables changed on different arms, one arm an inner loop.
    static int Nested(int n)
    {
        int a = 0, b = 1;
        for (int i = 0; i < n; i++) {
            if ((i & 3) == 0)
                continue;
            a += i;
            if (i % 5 == 0)
                for (int j = 0; j < i; j += 3)
                    b ^= j;
            else
                b += a;
        }
        return a * 31 + b;
    }

    // A break and the loop's own exit reach one join with different values.
    static int Find(int[] xs, int key)
    {
        int found = -1, steps = 0, i = 0;
        while (i < xs.Length) {
            steps++;
            if (xs[i] == key) {
                found = i;
                break;
            }
            i++;
        }
        return found * 1000 + steps;
    }

    static ulong Mix(ulong x)
    {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdUL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53UL;
        x ^= x >> 33;
        return x;
    }

    // Each in one block, so that the shifted value's high word is a known zero.
    static ulong OrHigh(ulong x)
    {
        x |= x >> 40;
        return x;
    }

    static ulong AddHigh(ulong x)
    {
        x += x >> 32;
        return x;
    }

    static ulong SubHigh(ulong x)
    {
        x -= x >> 32;
        return x;
    }

    static ulong XorHigh(ulong x)
    {
        x ^= x >> 32;
        return x;
    }

    static readonly int[] Limits = { 1, 2, 100, 1000, 4099 };
    static readonly int[] PrimeCounts = { 0, 1, 25, 168, 565 };
    static readonly uint[] PrimeSums = { 0, 2, 1060, 76127, 1074190 };
    static readonly int[] NestedN = { 0, 1, 7, 40, 123 };
    static readonly int[] NestedWant = { 1, 1, 552, 23613, 317934 };

    static readonly ulong[] Values = { 0x0UL, 0x1UL, 0xffffffffUL, 0x100000000UL, 0xffffffffffffffffUL, 0x8000000000000000UL, 0x123456789abcdef0UL, 0x9e3779b97f4a7c15UL, 0x1ffffffffUL, 0xfffffffe00000001UL };
    // Per value: Mix, x | x >> 40, x + (x >> 32), x - (x >> 32), x ^ (x >> 32).
    static readonly ulong[] Want = {
        0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL,
        0xb456bcfc34c2cb2cUL, 0x1UL, 0x1UL, 0x1UL, 0x1UL,
        0xcc71ecda2aa8bcc6UL, 0xffffffffUL, 0xffffffffUL, 0xffffffffUL, 0xffffffffUL,
        0xba3a9e160a5f1419UL, 0x100000000UL, 0x100000001UL, 0xffffffffUL, 0x100000001UL,
        0x64b5720b4b825f21UL, 0xffffffffffffffffUL, 0xfffffffeUL, 0xffffffff00000000UL, 0xffffffff00000000UL,
        0x8f780810af31a493UL, 0x8000000000800000UL, 0x8000000080000000UL, 0x7fffffff80000000UL, 0x8000000080000000UL,
        0x18b8c062f6f42398UL, 0x123456789abefef6UL, 0x12345678acf13568UL, 0x1234567888888878UL, 0x1234567888888888UL,
        0x9ca066f1a4ab2eeaUL, 0x9e3779b97fde7f7dUL, 0x9e3779ba1d81f5ceUL, 0x9e3779b8e113025cUL, 0x9e3779b9e17d05acUL,
        0xc08c4a56f3c4443dUL, 0x1ffffffffUL, 0x200000000UL, 0x1fffffffeUL, 0x1fffffffeUL,
        0x48434de4908bcdcaUL, 0xfffffffe00ffffffUL, 0xfffffffeffffffffUL, 0xfffffffd00000003UL, 0xfffffffeffffffffUL,
    };

    static int Main()
    {
        for (int r = 0; r < Limits.Length; r++) {
            uint sum;
            int count = Primes(Limits[r], out sum);
            if (count != PrimeCounts[r])
                return Fail(1, r, (ulong)count, (ulong)PrimeCounts[r]);
            if (sum != PrimeSums[r])
                return Fail(2, r, sum, PrimeSums[r]);
        }
        for (int r = 0; r < NestedN.Length; r++) {
            int got = Nested(NestedN[r]);
            if (got != NestedWant[r])
                return Fail(3, r, (ulong)got, (ulong)NestedWant[r]);
        }
        int[] xs = { 4, 8, 15, 16, 23, 42 };
        int[] keys = { 4, 23, 42, 7 };
        int[] found = { 1, 4005, 5006, -994 };
        for (int r = 0; r < keys.Length; r++) {
            int got = Find(xs, keys[r]);
            if (got != found[r])
                return Fail(4, r, (ulong)got, (ulong)found[r]);
        }
        for (int r = 0; r < Values.Length; r++) {
            ulong x = Values[r];
            ulong[] got = { Mix(x), OrHigh(x), AddHigh(x), SubHigh(x), XorHigh(x) };
            for (int k = 0; k < got.Length; k++)
                if (got[k] != Want[r * 5 + k])
                    return Fail(5 + k, r, got[k], Want[r * 5 + k]);
        }
        return 100;
    }
}
