// Self-checking: delegates of 0 to 10 int arguments, over static methods and over instance
// methods of a target, pass every argument in its place (the invoke stubs move them over the
// delegate or replace it by the target). Returns 100, or the number of the failed arity.

delegate int D0();
delegate int D1(int a0);
delegate int D2(int a0, int a1);
delegate int D3(int a0, int a1, int a2);
delegate int D4(int a0, int a1, int a2, int a3);
delegate int D5(int a0, int a1, int a2, int a3, int a4);
delegate int D6(int a0, int a1, int a2, int a3, int a4, int a5);
delegate int D7(int a0, int a1, int a2, int a3, int a4, int a5, int a6);
delegate int D8(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7);
delegate int D9(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8);
delegate int D10(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9);

class DelegateArity
{
    int seed;
    DelegateArity(int seed) { this.seed = seed; }

    static int S0() { return 0; }
    int I0() { return seed + (0); }
    static int S1(int a0) { return (0) * 31 + a0; }
    int I1(int a0) { return seed + ((0) * 31 + a0); }
    static int S2(int a0, int a1) { return ((0) * 31 + a0) * 31 + a1; }
    int I2(int a0, int a1) { return seed + (((0) * 31 + a0) * 31 + a1); }
    static int S3(int a0, int a1, int a2) { return (((0) * 31 + a0) * 31 + a1) * 31 + a2; }
    int I3(int a0, int a1, int a2) { return seed + ((((0) * 31 + a0) * 31 + a1) * 31 + a2); }
    static int S4(int a0, int a1, int a2, int a3) { return ((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3; }
    int I4(int a0, int a1, int a2, int a3) { return seed + (((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3); }
    static int S5(int a0, int a1, int a2, int a3, int a4) { return (((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4; }
    int I5(int a0, int a1, int a2, int a3, int a4) { return seed + ((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4); }
    static int S6(int a0, int a1, int a2, int a3, int a4, int a5) { return ((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5; }
    int I6(int a0, int a1, int a2, int a3, int a4, int a5) { return seed + (((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5); }
    static int S7(int a0, int a1, int a2, int a3, int a4, int a5, int a6) { return (((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6; }
    int I7(int a0, int a1, int a2, int a3, int a4, int a5, int a6) { return seed + ((((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6); }
    static int S8(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7) { return ((((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6) * 31 + a7; }
    int I8(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7) { return seed + (((((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6) * 31 + a7); }
    static int S9(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8) { return (((((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6) * 31 + a7) * 31 + a8; }
    int I9(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8) { return seed + ((((((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6) * 31 + a7) * 31 + a8); }
    static int S10(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9) { return ((((((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6) * 31 + a7) * 31 + a8) * 31 + a9; }
    int I10(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9) { return seed + (((((((((((0) * 31 + a0) * 31 + a1) * 31 + a2) * 31 + a3) * 31 + a4) * 31 + a5) * 31 + a6) * 31 + a7) * 31 + a8) * 31 + a9); }

    static int Fold(int n, int seed)
    {
        int h = 0;
        for (int i = 0; i < n; i++)
            h = h * 31 + (i + 1) * 7;
        return seed + h;
    }

    static int Main()
    {
        DelegateArity t = new DelegateArity(1000);
        D0 s0 = S0, i0 = t.I0;
        if (s0() != Fold(0, 0) || i0() != Fold(0, 1000)) return 1;
        D1 s1 = S1, i1 = t.I1;
        if (s1(7) != Fold(1, 0) || i1(7) != Fold(1, 1000)) return 2;
        D2 s2 = S2, i2 = t.I2;
        if (s2(7, 14) != Fold(2, 0) || i2(7, 14) != Fold(2, 1000)) return 3;
        D3 s3 = S3, i3 = t.I3;
        if (s3(7, 14, 21) != Fold(3, 0) || i3(7, 14, 21) != Fold(3, 1000)) return 4;
        D4 s4 = S4, i4 = t.I4;
        if (s4(7, 14, 21, 28) != Fold(4, 0) || i4(7, 14, 21, 28) != Fold(4, 1000)) return 5;
        D5 s5 = S5, i5 = t.I5;
        if (s5(7, 14, 21, 28, 35) != Fold(5, 0) || i5(7, 14, 21, 28, 35) != Fold(5, 1000)) return 6;
        D6 s6 = S6, i6 = t.I6;
        if (s6(7, 14, 21, 28, 35, 42) != Fold(6, 0) || i6(7, 14, 21, 28, 35, 42) != Fold(6, 1000)) return 7;
        D7 s7 = S7, i7 = t.I7;
        if (s7(7, 14, 21, 28, 35, 42, 49) != Fold(7, 0) || i7(7, 14, 21, 28, 35, 42, 49) != Fold(7, 1000)) return 8;
        D8 s8 = S8, i8 = t.I8;
        if (s8(7, 14, 21, 28, 35, 42, 49, 56) != Fold(8, 0) || i8(7, 14, 21, 28, 35, 42, 49, 56) != Fold(8, 1000)) return 9;
        D9 s9 = S9, i9 = t.I9;
        if (s9(7, 14, 21, 28, 35, 42, 49, 56, 63) != Fold(9, 0) || i9(7, 14, 21, 28, 35, 42, 49, 56, 63) != Fold(9, 1000)) return 10;
        D10 s10 = S10, i10 = t.I10;
        if (s10(7, 14, 21, 28, 35, 42, 49, 56, 63, 70) != Fold(10, 0) || i10(7, 14, 21, 28, 35, 42, 49, 56, 63, 70) != Fold(10, 1000)) return 11;
        return 100;
    }
}
