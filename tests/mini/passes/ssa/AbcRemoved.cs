// Bounds checks that relations prove redundant. Each method's expected count of removed checks
// is in abc_removed.cmake, which reads the verbose report; Main returns 100 when every result is
// right.
using System.Runtime.CompilerServices;

public static class AbcRemoved {
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int SumLoop(int[] a) { int s = 0; for (int i = 0; i < a.Length; i++) s += a[i]; return s; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int NewTen(int v) { int[] a = new int[10]; a[5] = v; return a[5]; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ByteLocal(int v, int n) {
        int[] t = new int[256];
        t[255] = 7;
        byte b = (byte)v;
        int s = 0;
        for (int i = 0; i < n; i++) s += t[b];
        return s;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Twice(int[] a, int i) { int x = a[i]; return x + a[i]; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int InTry(int[] a, int i) {
        try { int x = a[i]; return x + a[i]; }
        catch (System.IndexOutOfRangeException) { return -1; }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ShortIndex(int[] a, int v, int n) {
        short s = (short)v;
        int r = 0;
        for (int i = 0; i < n; i++) r += a[s];
        return r;
    }

    // the length read of each check leaves the loop; the array's length is n + 1
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int LimitPlusOne(int n) {
        bool[] c = new bool[n + 1];
        for (int i = 0; i <= n; i++) c[i] = i % 3 == 0;
        int k = 0;
        for (int i = 0; i <= n; i++) if (c[i]) k++;
        return k;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int SameDifference(int[] a, int k, int i) { int x = a[k - i]; a[k - i] = x + 1; return x; }

    // the loop test takes over the check of the marking loop
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Marks(int n, int step) {
        if (n < 1 || step < 1) return 0;
        bool[] c = new bool[n + 1];
        for (int j = step * step; j <= n; j += step) c[j] = true;
        int k = 0;
        for (int i = 0; i <= n; i++) if (c[i]) k++;
        return k;
    }

    public static int Main() {
        int[] a = new int[50];
        for (int i = 0; i < a.Length; i++) a[i] = i;
        if (SumLoop(a) != 1225) return 1;
        if (NewTen(9) != 9) return 2;
        if (ByteLocal(0x1ff, 1) != 7 || ByteLocal(0x2ff, 2) != 14 || ByteLocal(4, 1) != 0) return 3;
        if (Twice(a, 4) != 8) return 4;
        if (InTry(a, 3) != 6 || InTry(a, 50) != -1) return 5;
        if (ShortIndex(a, 2, 1) != 2) return 6;
        try { ShortIndex(a, -1, 1); return 7; } catch (System.IndexOutOfRangeException) { }
        if (LimitPlusOne(9) != 4) return 8;
        if (SameDifference(a, 7, 2) != 5 || a[5] != 6) return 9;
        if (Marks(30, 3) != 8 || Marks(8, 3) != 0) return 10;
        return 100;
    }
}
