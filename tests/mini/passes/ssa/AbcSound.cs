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

    // one element short of the loop's last index
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int PastEnd(int n) {
        bool[] c = new bool[n];
        int k = 0;
        for (int i = 0; i <= n; i++) { c[i] = true; k++; }
        return k;
    }

    static int hits;

    // The loop test bounds the index above; a negative index still faults, before the store
    // and the count after it.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Marks(int n, int start, int step) {
        if (n < 0) return -1;
        bool[] c = new bool[n + 1];
        hits = 0;
        int k = 0;
        for (int j = start; j <= n; j += step) { c[j] = !c[j]; hits++; k++; }
        return k;
    }

    // no proof that the limit is not negative
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int MarksUnguarded(int n, int start) {
        bool[] c = new bool[n + 1 > 0 ? n + 1 : 0];
        int k = 0;
        for (int j = start; j <= n; j += 2) { c[j] = true; k++; }
        return k;
    }

    // the same operands the other way round are another index
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Swapped(int[] a, int k, int i) { int x = a[k - i]; return x + a[i - k]; }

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
        if (!Throws(() => PastEnd(5))) return 11;
        // cases: limit, start, step, whether it faults, hits at the fault or the result
        int[,] marks = {
            { 10, 2, 3, 0, 3 }, { 10, 11, 1, 0, 0 }, { 0, 0, 1, 0, 1 }, { 10, -2, 3, 1, 0 },
            { 10, 9, int.MaxValue, 1, 1 }, { 10, int.MinValue, 1, 1, 0 },
        };
        for (int c = 0; c < marks.GetLength(0); c++) {
            int n = marks[c, 0], start = marks[c, 1], step = marks[c, 2];
            bool faults = Throws(() => Marks(n, start, step));
            if (faults != (marks[c, 3] == 1)) return 20 + c;
            if (faults ? hits != marks[c, 4] : Marks(n, start, step) != marks[c, 4]) return 30 + c;
        }
        if (!Throws(() => MarksUnguarded(-1, -5))) return 12;
        if (MarksUnguarded(-1, 0) != 0 || MarksUnguarded(6, 1) != 3) return 13;
        if (!Throws(() => Swapped(a, 3, 1))) return 14;
        if (Swapped(a, 2, 2) != 2) return 15;
        return 100;
    }
}
