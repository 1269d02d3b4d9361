// Accesses whose checks must stay: each raises IndexOutOfRangeException as the language says,
// with or without bounds-check removal. Main returns 100, or the number of the failed case.
using System.Runtime.CompilerServices;

public static class AbcSound {
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int UnsignedIndex(int[] a, uint u) { if ((int)u < a.Length) return a[u]; return -1; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int UnsignedRem(int[] a, int i, int d) {
        if (d <= a.Length) return a[(int)((uint)i % (uint)d)];
        return -1;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int NextIndex(int[] a, int i) {
        if (i >= 0) { int j = i + 1; if (j < a.Length) return a[j]; }
        return -1;
    }

    // the index steps in a block that no condition bounds, so it wraps below zero
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int UnboundedStep(int[] a, int start, int rounds) {
        if (start < 0) return -2;
        int s = 0;
        int i = start;
        for (int r = 0; r < rounds; r++) {
            if (i < a.Length) s += a[i];
            i++;
        }
        return s;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int UnsignedCompare(int[] a, int i) {
        if ((uint)i >= (uint)a.Length) return a[i - a.Length];
        return a[i];
    }

    static bool Throws(System.Func<int> f) {
        try { f(); return false; } catch (System.IndexOutOfRangeException) { return true; }
    }

    public static int Main() {
        int[] a = new int[8];
        for (int i = 0; i < a.Length; i++) a[i] = i + 1;
        if (!Throws(() => UnsignedIndex(a, 0x80000000u))) return 1;
        if (UnsignedIndex(a, 3u) != 4) return 2;
        if (!Throws(() => UnsignedRem(a, 13, -2))) return 3;
        if (UnsignedRem(a, 13, 8) != 6) return 4;
        if (!Throws(() => NextIndex(a, int.MaxValue))) return 5;
        if (NextIndex(a, 2) != 4) return 6;
        if (!Throws(() => UnboundedStep(a, int.MaxValue - 2, 6))) return 7;
        if (UnboundedStep(a, 0, 3) != 6) return 8;
        if (!Throws(() => UnsignedCompare(a, -1))) return 9;
        if (UnsignedCompare(a, 9) != 2) return 10;
        return 100;
    }
}
