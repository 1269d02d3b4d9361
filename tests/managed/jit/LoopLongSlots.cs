// 64-bit locals and arguments stored and read back within a block (the halves live in frame
// slots): chains of operations, a local changed through a reference between the store and the
// read, struct fields, values kept across calls and a handler; each against a twin that keeps its
// values in an array. Main returns 100, or the number of the failed case.
using System.Runtime.CompilerServices;

public static class LoopLongSlots {
    static ulong Mix(ulong x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdUL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53UL;
        x ^= x >> 33;
        return x;
    }

    static ulong MixTwin(ulong[] v) {
        v[0] ^= v[0] >> 33;
        v[0] *= 0xff51afd7ed558ccdUL;
        v[0] ^= v[0] >> 33;
        v[0] *= 0xc4ceb9fe1a85ec53UL;
        v[0] ^= v[0] >> 33;
        return v[0];
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Bump(ref long x) { x += 0x100000001L; }

    // the store, a change through the reference, and the read
    [MethodImpl(MethodImplOptions.NoInlining)]
    static long ThroughRef(long a, int n) {
        long x = a, y = 0;
        for (int i = 0; i < n; i++) {
            x ^= i;
            ref long r = ref x;
            r += 3;
            y += x;
            Bump(ref x);
            y ^= x;
        }
        return y;
    }

    static long ThroughRefTwin(long a, int n) {
        long[] v = { a, 0 };
        for (int i = 0; i < n; i++) {
            v[0] ^= i;
            v[0] += 3;
            v[1] += v[0];
            v[0] += 0x100000001L;
            v[1] ^= v[0];
        }
        return v[1];
    }

    struct Pair { public long Lo; public long Hi; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long Fields(long a, int n) {
        Pair p = new Pair ();
        p.Lo = a;
        for (int i = 0; i < n; i++) {
            p.Hi = p.Lo * 3 + i;
            p.Lo = p.Hi ^ (p.Lo >> 7);
            p.Hi -= p.Lo;
        }
        return p.Lo + p.Hi;
    }

    static long FieldsTwin(long a, int n) {
        long[] v = { a, 0 };
        for (int i = 0; i < n; i++) {
            v[1] = v[0] * 3 + i;
            v[0] = v[1] ^ (v[0] >> 7);
            v[1] -= v[0];
        }
        return v[0] + v[1];
    }

    static long calls;

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long Touch(long x) { calls += x; return x & 0xff; }

    // values that live across calls and a handler
    [MethodImpl(MethodImplOptions.NoInlining)]
    static long AcrossCalls(long a, int n) {
        long s = a;
        for (int i = 0; i < n; i++) {
            long t = s * 5;
            s = t + Touch(t);
            try {
                if ((s & 3) == 0) throw new System.InvalidOperationException ();
                s ^= 0x5555;
            } catch (System.InvalidOperationException) {
                s -= 1;
            }
        }
        return s;
    }

    static long AcrossCallsTwin(long a, int n) {
        long[] v = { a, 0 };
        for (int i = 0; i < n; i++) {
            v[1] = v[0] * 5;
            calls += v[1];
            v[0] = v[1] + (v[1] & 0xff);
            if ((v[0] & 3) == 0) v[0] -= 1;
            else v[0] ^= 0x5555;
        }
        return v[0];
    }

    public static int Main() {
        ulong[] seeds = { 0, 1, 0x9e3779b97f4a7c15UL, ulong.MaxValue, 0x8000000000000000UL };
        foreach (ulong s in seeds)
            if (Mix(s) != MixTwin(new ulong[] { s })) return 1;
        long[] starts = { 0, -1, long.MaxValue, 0x123456789abcL };
        foreach (long a in starts) {
            if (ThroughRef(a, 9) != ThroughRefTwin(a, 9)) return 2;
            if (Fields(a, 11) != FieldsTwin(a, 11)) return 3;
            calls = 0;
            long got = AcrossCalls(a, 13), touched = calls;
            calls = 0;
            if (got != AcrossCallsTwin(a, 13) || touched != calls) return 4;
        }
        return 100;
    }
}
