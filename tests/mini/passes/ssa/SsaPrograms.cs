// Programs whose variables go through SSA form: joins, loops that swap and rotate variables,
// assigned arguments, constant branches and switches. Main returns 100, or the number of the
// first case that failed.
using System.Runtime.CompilerServices;

public static class SsaPrograms {
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Join(int x) { int y; if (x > 3) y = x * 2; else y = x - 1; return y + 1; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int AssignedArg(int a, int n) { int first = a; for (int i = 0; i < n; i++) a += i; return a * 1000 + first; }

    // the loop counter's phi first sees only its initial value: the exit test must stay
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int CountToTen() { int i = 0; while (i < 10) i++; return i; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Swap(int n) {
        int a = 1, b = 2;
        for (int i = 0; i < n; i++) { int t = a; a = b; b = t; }
        return a * 10 + b;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Rotate(int n) {
        int a = 1, b = 2, c = 3;
        for (int i = 0; i < n; i++) { int t = a; a = b; b = c; c = t; }
        return a * 100 + b * 10 + c;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ConstantBranch(int v) { int x = 5; int r; if (x > 3) r = v + 1; else r = v - 1; return r; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ConstantSwitch(int v) {
        int k = 2;
        switch (k) { case 0: return v; case 1: return v + 1; case 2: return v + 2; default: return -1; }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int OutOfTableSwitch(int v) {
        int k = 7;
        switch (k) { case 0: return v; case 1: return v + 1; case 2: return v + 2; }
        return v + 7;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static double FloatJoin(double d, int n) { double s = d; for (int i = 0; i < n; i++) s = s * 0.5 + 1.0; return s; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long LongLoop(int n) { long s = 1; for (int i = 0; i < n; i++) s = s * 3 + i; return s; }

    struct Pair { public int A, B; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int StructLoop(int n) {
        Pair p; p.A = 1; p.B = 2;
        for (int i = 0; i < n; i++) { Pair q; q.A = p.B; q.B = p.A + i; p = q; }
        return p.A * 100 + p.B;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int TryLoop(int n) {
        int s = 0;
        for (int i = 0; i < n; i++) {
            try { if (i == 3) throw new System.Exception(); s += i; }
            catch { s += 100; }
        }
        return s;
    }

    public static int Main() {
        if (Join(5) != 11 || Join(2) != 2) return 1;
        if (AssignedArg(7, 5) != 17007) return 2;
        if (CountToTen() != 10) return 3;
        if (Swap(0) != 12 || Swap(1) != 21 || Swap(5) != 21 || Swap(6) != 12) return 4;
        if (Rotate(0) != 123 || Rotate(1) != 231 || Rotate(2) != 312 || Rotate(3) != 123 || Rotate(4) != 231) return 5;
        if (ConstantBranch(4) != 5) return 6;
        if (ConstantSwitch(10) != 12) return 7;
        if (OutOfTableSwitch(10) != 17) return 8;
        if (FloatJoin(8.0, 3) != 2.75) return 9;
        if (LongLoop(4) != 1*81 + 27*0 + 9*1 + 3*2 + 3) return 10;
        if (StructLoop(3) != 303) return 11;
        if (TryLoop(6) != 0 + 1 + 2 + 100 + 4 + 5) return 12;
        return 100;
    }
}
