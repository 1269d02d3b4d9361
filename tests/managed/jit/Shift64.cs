// Self-checking: 64-bit shifts by constants of a word or more, which the JIT splits into the
// 32-bit halves, and the unsigned remainder by constants below 2^32, which it does with two 32-bit
// divisions. Each against values computed with exact integer arithmetic: left, signed and unsigned
// right shifts by 31..63 (constant, variable and in place), remainders by small, odd, power-of-two
// and all-ones divisors, divisors of 2^32 and more and signed remainders (the helper), a zero
// divisor (DivideByZeroException), and a hashing loop. Main returns 100, or the number of the
// first failed group (the row is printed).
using System;

static class Shift64
{
    static readonly ulong[] Values = { 0x0UL, 0x1UL, 0x7fffffffUL, 0x80000000UL, 0xffffffffUL, 0x100000000UL, 0x123456789abcdef0UL, 0x8000000000000000UL, 0x7fffffffffffffffUL, 0xffffffffffffffffUL, 0x9e3779b97f4a7c15UL, 0xfffffffe00000001UL, 0x1fffffffeUL, 0xc4ceb9fe1a85ec53UL };
    static readonly ulong[] Shifts = { 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x80000000UL, 0x0UL, 0x0UL, 0x100000000UL, 0x0UL, 0x0UL, 0x200000000UL, 0x0UL, 0x0UL, 0x10000000000UL, 0x0UL, 0x0UL, 0x10000000000000UL, 0x0UL, 0x0UL, 0x8000000000000000UL, 0x0UL, 0x0UL, 0x3fffffff80000000UL, 0x0UL, 0x0UL, 0x7fffffff00000000UL, 0x0UL, 0x0UL, 0xfffffffe00000000UL, 0x0UL, 0x0UL, 0xffffff0000000000UL, 0x0UL, 0x0UL, 0xfff0000000000000UL, 0x0UL, 0x0UL, 0x8000000000000000UL, 0x0UL, 0x0UL, 0x4000000000000000UL, 0x1UL, 0x1UL, 0x8000000000000000UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x7fffffff80000000UL, 0x1UL, 0x1UL, 0xffffffff00000000UL, 0x0UL, 0x0UL, 0xfffffffe00000000UL, 0x0UL, 0x0UL, 0xffffff0000000000UL, 0x0UL, 0x0UL, 0xfff0000000000000UL, 0x0UL, 0x0UL, 0x8000000000000000UL, 0x0UL, 0x0UL, 0x8000000000000000UL, 0x2UL, 0x2UL, 0x0UL, 0x1UL, 0x1UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x4d5e6f7800000000UL, 0x2468acf1UL, 0x2468acf1UL, 0x9abcdef000000000UL, 0x12345678UL, 0x12345678UL, 0x3579bde000000000UL, 0x91a2b3cUL, 0x91a2b3cUL, 0xbcdef00000000000UL, 0x123456UL, 0x123456UL, 0xef00000000000000UL, 0x123UL, 0x123UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0xffffffff00000000UL, 0x100000000UL, 0x0UL, 0xffffffff80000000UL, 0x80000000UL, 0x0UL, 0xffffffffc0000000UL, 0x40000000UL, 0x0UL, 0xffffffffff800000UL, 0x800000UL, 0x0UL, 0xfffffffffffff800UL, 0x800UL, 0x0UL, 0xffffffffffffffffUL, 0x1UL, 0xffffffff80000000UL, 0xffffffffUL, 0xffffffffUL, 0xffffffff00000000UL, 0x7fffffffUL, 0x7fffffffUL, 0xfffffffe00000000UL, 0x3fffffffUL, 0x3fffffffUL, 0xffffff0000000000UL, 0x7fffffUL, 0x7fffffUL, 0xfff0000000000000UL, 0x7ffUL, 0x7ffUL, 0x8000000000000000UL, 0x0UL, 0x0UL, 0xffffffff80000000UL, 0xffffffffffffffffUL, 0x1ffffffffUL, 0xffffffff00000000UL, 0xffffffffffffffffUL, 0xffffffffUL, 0xfffffffe00000000UL, 0xffffffffffffffffUL, 0x7fffffffUL, 0xffffff0000000000UL, 0xffffffffffffffffUL, 0xffffffUL, 0xfff0000000000000UL, 0xffffffffffffffffUL, 0xfffUL, 0x8000000000000000UL, 0xffffffffffffffffUL, 0x1UL, 0xbfa53e0a80000000UL, 0xffffffff3c6ef372UL, 0x13c6ef372UL, 0x7f4a7c1500000000UL, 0xffffffff9e3779b9UL, 0x9e3779b9UL, 0xfe94f82a00000000UL, 0xffffffffcf1bbcdcUL, 0x4f1bbcdcUL, 0x4a7c150000000000UL, 0xffffffffff9e3779UL, 0x9e3779UL, 0xc150000000000000UL, 0xfffffffffffff9e3UL, 0x9e3UL, 0x8000000000000000UL, 0xffffffffffffffffUL, 0x1UL, 0x80000000UL, 0xfffffffffffffffcUL, 0x1fffffffcUL, 0x100000000UL, 0xfffffffffffffffeUL, 0xfffffffeUL, 0x200000000UL, 0xffffffffffffffffUL, 0x7fffffffUL, 0x10000000000UL, 0xffffffffffffffffUL, 0xffffffUL, 0x10000000000000UL, 0xffffffffffffffffUL, 0xfffUL, 0x8000000000000000UL, 0xffffffffffffffffUL, 0x1UL, 0xffffffff00000000UL, 0x3UL, 0x3UL, 0xfffffffe00000000UL, 0x1UL, 0x1UL, 0xfffffffc00000000UL, 0x0UL, 0x0UL, 0xfffffe0000000000UL, 0x0UL, 0x0UL, 0xffe0000000000000UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0xd42f62980000000UL, 0xffffffff899d73fcUL, 0x1899d73fcUL, 0x1a85ec5300000000UL, 0xffffffffc4ceb9feUL, 0xc4ceb9feUL, 0x350bd8a600000000UL, 0xffffffffe2675cffUL, 0x62675cffUL, 0x85ec530000000000UL, 0xffffffffffc4ceb9UL, 0xc4ceb9UL, 0xc530000000000000UL, 0xfffffffffffffc4cUL, 0xc4cUL, 0x8000000000000000UL, 0xffffffffffffffffUL, 0x1UL };
    static readonly ulong[] Remainders = { 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x1UL, 0x0UL, 0x1UL, 0x1UL, 0x7UL, 0x8ca6bf1UL, 0x0UL, 0x7fffffffUL, 0x7fffffffUL, 0x7fffffffUL, 0x7fffffffUL, 0x7fffffffUL, 0x7fffffffUL, 0x0UL, 0x0UL, 0x2UL, 0x8UL, 0x8ca6bf2UL, 0x1UL, 0x0UL, 0x80000000UL, 0x80000000UL, 0x80000000UL, 0x80000000UL, 0x80000000UL, 0x0UL, 0x1UL, 0x0UL, 0x5UL, 0x1194d7e3UL, 0x1UL, 0x7fffffffUL, 0x7ffffffeUL, 0x4UL, 0x0UL, 0xffffffffUL, 0xffffffffUL, 0x0UL, 0x0UL, 0x1UL, 0x6UL, 0x1194d7e4UL, 0x2UL, 0x0UL, 0x7fffffffUL, 0x5UL, 0x1UL, 0x0UL, 0x100000000UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x10c5fe2aUL, 0x3f258be1UL, 0x1abcdef0UL, 0x76543200UL, 0xf5c28f48UL, 0xacf13568UL, 0x9abcdef0UL, 0x88888878UL, 0x0UL, 0x0UL, 0x2UL, 0x8UL, 0x115aeea4UL, 0x2UL, 0x0UL, 0x2UL, 0x8000000aUL, 0x80000000UL, 0x0UL, 0x80000001UL, 0x0UL, 0x1UL, 0x1UL, 0x7UL, 0x115aeea3UL, 0x1UL, 0x7fffffffUL, 0x1UL, 0x80000009UL, 0x7fffffffUL, 0xffffffffUL, 0x80000000UL, 0x0UL, 0x1UL, 0x0UL, 0x5UL, 0x22b5dd47UL, 0x3UL, 0x7fffffffUL, 0x3UL, 0x18UL, 0x0UL, 0xffffffffUL, 0x0UL, 0x0UL, 0x1UL, 0x1UL, 0x5UL, 0x1ee30870UL, 0x3bb96f8aUL, 0x7f4a7c15UL, 0x42db88a5UL, 0x965fdcc1UL, 0x1d81f5cfUL, 0x7f4a7c15UL, 0xe113025dUL, 0x0UL, 0x1UL, 0x0UL, 0x5UL, 0x3b26f788UL, 0x1UL, 0x1UL, 0x9UL, 0x10UL, 0x0UL, 0x1UL, 0x4UL, 0x0UL, 0x0UL, 0x0UL, 0x0UL, 0x2329afc6UL, 0x2UL, 0x7ffffffeUL, 0x7ffffffbUL, 0x8UL, 0x0UL, 0xfffffffeUL, 0xfffffffdUL, 0x0UL, 0x1UL, 0x2UL, 0x9UL, 0x16df8f69UL, 0x24236052UL, 0x1a85ec53UL, 0x10e8785aUL, 0xf28f8e58UL, 0xdf54a651UL, 0x1a85ec53UL, 0x55b73256UL };
    static readonly ulong[] SignedRemainders = { 0x0UL, 0x0UL, 0x1UL, 0x1UL, 0x8ca6bf1UL, 0x1UL, 0x8ca6bf2UL, 0x2UL, 0x1194d7e3UL, 0x0UL, 0x1194d7e4UL, 0x1UL, 0x10c5fe2aUL, 0x0UL, 0xffffffffeea5115cUL, 0xfffffffffffffffeUL, 0x115aeea3UL, 0x1UL, 0xffffffffffffffffUL, 0xffffffffffffffffUL, 0xfffffffffc2d2b28UL, 0x0UL, 0xffffffffdcd65039UL, 0xffffffffffffffffUL, 0x2329afc6UL, 0x0UL, 0xfffffffff429b221UL, 0xfffffffffffffffeUL };
    static readonly int[] Counts = { 31, 32, 33, 40, 52, 63 };
    static readonly ulong[] Divisors = { 0x1UL, 0x2UL, 0x3UL, 0xaUL, 0x3b9aca07UL, 0x7fffffffUL, 0x80000000UL, 0x80000001UL, 0xfffffffbUL, 0xffffffffUL, 0x100000000UL, 0x100000001UL };
    const ulong LoopChecksum = 0x239634e6c63f99e8UL;


    static int Fail(int group, int row, ulong got, ulong want)
    {
        Console.WriteLine("group " + group + " row " + row + ": got " + got + ", want " + want);
        return group;
    }

    // Shift k of Counts: left, signed right, unsigned right, each by a constant.
    static ulong ShiftByConstant(ulong x, int k)
    {
        long s = (long)x;
        switch (k) {
        case 0: return x << 31;
        case 1: return (ulong)(s >> 31);
        case 2: return x >> 31;
        case 3: return x << 32;
        case 4: return (ulong)(s >> 32);
        case 5: return x >> 32;
        case 6: return x << 33;
        case 7: return (ulong)(s >> 33);
        case 8: return x >> 33;
        case 9: return x << 40;
        case 10: return (ulong)(s >> 40);
        case 11: return x >> 40;
        case 12: return x << 52;
        case 13: return (ulong)(s >> 52);
        case 14: return x >> 52;
        case 15: return x << 63;
        case 16: return (ulong)(s >> 63);
        default: return x >> 63;
        }
    }

    static ulong ShiftByVariable(ulong x, int k)
    {
        int c = Counts[k / 3];
        switch (k % 3) {
        case 0: return x << c;
        case 1: return (ulong)((long)x >> c);
        default: return x >> c;
        }
    }

    // The shifted value overwrites its source.
    static ulong ShiftInPlace(ulong x, long s)
    {
        x >>= 33;
        s >>= 40;
        ulong l = (ulong)s;
        l <<= 52;
        return x ^ l ^ (ulong)s;
    }

    static ulong RemainderByConstant(ulong x, int k)
    {
        switch (k) {
        case 0: return x % 1UL;
        case 1: return x % 2UL;
        case 2: return x % 3UL;
        case 3: return x % 10UL;
        case 4: return x % 1000000007UL;
        case 5: return x % 0x7fffffffUL;
        case 6: return x % 0x80000000UL;
        case 7: return x % 0x80000001UL;
        case 8: return x % 0xfffffffbUL;
        case 9: return x % 0xffffffffUL;
        case 10: return x % 0x100000000UL;
        default: return x % 0x100000001UL;
        }
    }

    static ulong Loop(int n)
    {
        ulong seed = 0x9e3779b97f4a7c15UL, acc = 0;
        for (int i = 0; i < n; i++) {
            ulong x = seed + (ulong)i;
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdUL;
            x ^= x >> 33;
            x *= 0xc4ceb9fe1a85ec53UL;
            x ^= x >> 33;
            acc += x % 1000000007UL + (x >> 52) + (x << 40) + (ulong)((long)x >> 35);
        }
        return acc;
    }

    static int Main()
    {
        for (int i = 0; i < Values.Length; i++) {
            ulong v = Values[i];
            for (int k = 0; k < Counts.Length * 3; k++) {
                ulong want = Shifts[i * Counts.Length * 3 + k];
                if (ShiftByConstant(v, k) != want)
                    return Fail(1, i * 100 + k, ShiftByConstant(v, k), want);
                if (ShiftByVariable(v, k) != want)
                    return Fail(2, i * 100 + k, ShiftByVariable(v, k), want);
            }
            ulong inPlace = Shifts[i * Counts.Length * 3 + 8] ^ (Shifts[i * Counts.Length * 3 + 10] << 52) ^ Shifts[i * Counts.Length * 3 + 10];
            if (ShiftInPlace(v, (long)v) != inPlace)
                return Fail(3, i, ShiftInPlace(v, (long)v), inPlace);
            for (int k = 0; k < Divisors.Length; k++) {
                ulong want = Remainders[i * Divisors.Length + k];
                if (RemainderByConstant(v, k) != want)
                    return Fail(4, i * 100 + k, RemainderByConstant(v, k), want);
                if (v % Divisors[k] != want)
                    return Fail(5, i * 100 + k, v % Divisors[k], want);
            }
            long sv = (long)v;
            if ((ulong)(sv % 1000000007L) != SignedRemainders[i * 2])
                return Fail(6, i, (ulong)(sv % 1000000007L), SignedRemainders[i * 2]);
            if ((ulong)(sv % -3L) != SignedRemainders[i * 2 + 1])
                return Fail(7, i, (ulong)(sv % -3L), SignedRemainders[i * 2 + 1]);
        }
        ulong zero = (ulong)Values[0];
        bool threw = false;
        try {
            Values[1] = Values[2] % zero;
        } catch (DivideByZeroException) {
            threw = true;
        }
        if (!threw)
            return Fail(8, 0, 0, 1);
        Values[1] = 1;
        if (Loop(2000) != LoopChecksum)
            return Fail(9, 0, Loop(2000), LoopChecksum);
        Console.WriteLine("ok");
        return 100;
    }
}
