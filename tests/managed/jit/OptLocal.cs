// Self-checking: code the local optimisations rewrite. Signed division by every power of two
// against the divide instruction, a ref local reassigned after a store through it, a range
// test that reads a length, and a table of conditional expressions that may become
// conditional moves. Main returns 100, or the number of the first failed case.
using System;
using System.Runtime.CompilerServices;

class OptLocal
{
    static int DivConst(int x, int h)
    {
        switch (h) {
        case 1: return x / 2;
        case 2: return x / 4;
        case 3: return x / 8;
        case 4: return x / 16;
        case 5: return x / 32;
        case 6: return x / 64;
        case 7: return x / 128;
        case 8: return x / 256;
        case 9: return x / 512;
        case 10: return x / 1024;
        case 11: return x / 2048;
        case 12: return x / 4096;
        case 13: return x / 8192;
        case 14: return x / 16384;
        case 15: return x / 32768;
        case 16: return x / 65536;
        case 17: return x / 131072;
        case 18: return x / 262144;
        case 19: return x / 524288;
        case 20: return x / 1048576;
        case 21: return x / 2097152;
        case 22: return x / 4194304;
        case 23: return x / 8388608;
        case 24: return x / 16777216;
        case 25: return x / 33554432;
        case 26: return x / 67108864;
        case 27: return x / 134217728;
        case 28: return x / 268435456;
        case 29: return x / 536870912;
        case 30: return x / 1073741824;
        }
        return 0;
    }

    static int RemConst(int x, int h)
    {
        switch (h) {
        case 1: return x % 2;
        case 2: return x % 4;
        case 3: return x % 8;
        case 16: return x % 65536;
        case 30: return x % 1073741824;
        }
        return 0;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int DivRuntime(int x, int d) { return x / d; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int RemRuntime(int x, int d) { return x % d; }

    static readonly int[] Dividends = { unchecked((int)0x00000000), unchecked((int)0x00000001), unchecked((int)0xffffffff), unchecked((int)0x00000002), unchecked((int)0xfffffffe), unchecked((int)0x00000003), unchecked((int)0xfffffffd), unchecked((int)0x00000007), unchecked((int)0xfffffff9), unchecked((int)0x00000064), unchecked((int)0xffffff9c), unchecked((int)0x00003039), unchecked((int)0xffffcfc7), unchecked((int)0x0000ffff), unchecked((int)0xffff0000), unchecked((int)0x7fffffff), unchecked((int)0x80000000), unchecked((int)0x80000001), unchecked((int)0x40000000), unchecked((int)0xc0000000), unchecked((int)0x3fffffff), unchecked((int)0xbfffffff) };

    static int CheckDivision()
    {
        foreach (int x in Dividends) {
            for (int h = 1; h <= 30; h++) {
                int d = 1 << h;
                if (DivConst(x, h) != DivRuntime(x, d)) return 1;
                if (DivConst(x + 1, h) != DivRuntime(x + 1, d)) return 1;
                if (DivConst(-x - 1, h) != DivRuntime(-x - 1, d)) return 1;
                if ((h == 1 || h == 2 || h == 3 || h == 16 || h == 30) && RemConst(x, h) != RemRuntime(x, d)) return 2;
            }
        }
        if (DivConst(unchecked((int)0xfffffff9), 1) != -3) return 3;
        if (DivConst(unchecked((int)0xfffffff9), 2) != -1) return 3;
        if (DivConst(unchecked((int)0x00000007), 1) != 3) return 3;
        if (DivConst(unchecked((int)0x80000000), 30) != -2) return 3;
        if (DivConst(unchecked((int)0x80000000), 1) != -1073741824) return 3;
        if (DivConst(unchecked((int)0x7fffffff), 30) != 1) return 3;
        if (DivConst(unchecked((int)0xffffffff), 5) != 0) return 3;
        if (DivConst(unchecked((int)0xbfffffff), 30) != -1) return 3;
        return 0;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int CheckRefReassign()
    {
        int a = 0;
        int[] arr = new int[3];
        ref int r = ref a;
        r = 1;
        r = ref arr[0];
        r = 2;
        if (a != 1) return 4;
        if (arr[0] != 2) return 5;
        return 0;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int F(string s, int i) { if (i < 0 || i > s.Length) return -1; return 0; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int G(int[] a, int i) { if (i < 0 || i > a.Length) return -1; return 0; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int H(int i) { if (i < 0 || i > 10) return -1; return 0; }

    static int CheckRange()
    {
        if (F(null, -1) != -1) return 6;
        if (F("abc", 4) != -1) return 7;
        if (F("abc", 2) != 0) return 8;
        if (F("abc", 3) != 0 || F("abc", -5) != -1 || F("abc", int.MinValue) != -1) return 9;
        if (G(null, -1) != -1 || G(new int[2], 3) != -1 || G(new int[2], 2) != 0) return 10;
        bool thrown = false;
        try { F(null, 0); } catch (NullReferenceException) { thrown = true; }
        if (!thrown) return 11;
        if (H(-1) != -1 || H(11) != -1 || H(10) != 0 || H(0) != 0 || H(int.MinValue) != -1 || H(int.MaxValue) != -1) return 12;
        return 0;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Min(int a, int b) { return a < b ? a : b; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Max(int a, int b) { return a > b ? a : b; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Abs(int a) { return a < 0 ? -a : a; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Clamp(int x, int lo, int hi) { return x < lo ? lo : (x > hi ? hi : x); }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Select(bool c, int a, int b) { return c ? a : b; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static uint MinUn(uint a, uint b) { return a < b ? a : b; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Pick(int x) { return x > 5 ? 10 : 20; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Triangle(int x) { int y = 3; if (x < 0) y = 7; return y; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int TriangleArm(int x, int y) { int r = y; if (x >= 4) r = y + 1; return r; }
    [MethodImpl(MethodImplOptions.NoInlining)]
    static object SelectRef(bool c, object a, object b) { return c ? a : b; }

    static int CheckConditionals()
    {
        if (Min(unchecked((int)0x00000003), unchecked((int)0x00000005)) != 3 || Max(unchecked((int)0x00000003), unchecked((int)0x00000005)) != 5) return 13;
        if (Abs(unchecked((int)0x00000003)) != 3 || Clamp(unchecked((int)0x00000003), -10, 10) != 3) return 14;
        if (Select(unchecked((int)0x00000003) > unchecked((int)0x00000005), unchecked((int)0x00000003), unchecked((int)0x00000005)) != 5) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x00000003)), unchecked((uint)unchecked((int)0x00000005))) != unchecked((uint)unchecked((int)0x00000003))) return 16;
        if (Pick(unchecked((int)0x00000003)) != 20 || Triangle(unchecked((int)0x00000003)) != 3 || TriangleArm(unchecked((int)0x00000003), unchecked((int)0x00000005)) != 5) return 17;
        if (Min(unchecked((int)0x00000005), unchecked((int)0x00000003)) != 3 || Max(unchecked((int)0x00000005), unchecked((int)0x00000003)) != 5) return 13;
        if (Abs(unchecked((int)0x00000005)) != 5 || Clamp(unchecked((int)0x00000005), -10, 10) != 5) return 14;
        if (Select(unchecked((int)0x00000005) > unchecked((int)0x00000003), unchecked((int)0x00000005), unchecked((int)0x00000003)) != 5) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x00000005)), unchecked((uint)unchecked((int)0x00000003))) != unchecked((uint)unchecked((int)0x00000003))) return 16;
        if (Pick(unchecked((int)0x00000005)) != 20 || Triangle(unchecked((int)0x00000005)) != 3 || TriangleArm(unchecked((int)0x00000005), unchecked((int)0x00000003)) != 4) return 17;
        if (Min(unchecked((int)0xfffffffc), unchecked((int)0x00000002)) != -4 || Max(unchecked((int)0xfffffffc), unchecked((int)0x00000002)) != 2) return 13;
        if (Abs(unchecked((int)0xfffffffc)) != 4 || Clamp(unchecked((int)0xfffffffc), -10, 10) != -4) return 14;
        if (Select(unchecked((int)0xfffffffc) > unchecked((int)0x00000002), unchecked((int)0xfffffffc), unchecked((int)0x00000002)) != 2) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0xfffffffc)), unchecked((uint)unchecked((int)0x00000002))) != unchecked((uint)unchecked((int)0x00000002))) return 16;
        if (Pick(unchecked((int)0xfffffffc)) != 20 || Triangle(unchecked((int)0xfffffffc)) != 7 || TriangleArm(unchecked((int)0xfffffffc), unchecked((int)0x00000002)) != 2) return 17;
        if (Min(unchecked((int)0x00000002), unchecked((int)0xfffffffc)) != -4 || Max(unchecked((int)0x00000002), unchecked((int)0xfffffffc)) != 2) return 13;
        if (Abs(unchecked((int)0x00000002)) != 2 || Clamp(unchecked((int)0x00000002), -10, 10) != 2) return 14;
        if (Select(unchecked((int)0x00000002) > unchecked((int)0xfffffffc), unchecked((int)0x00000002), unchecked((int)0xfffffffc)) != 2) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x00000002)), unchecked((uint)unchecked((int)0xfffffffc))) != unchecked((uint)unchecked((int)0x00000002))) return 16;
        if (Pick(unchecked((int)0x00000002)) != 20 || Triangle(unchecked((int)0x00000002)) != 3 || TriangleArm(unchecked((int)0x00000002), unchecked((int)0xfffffffc)) != -4) return 17;
        if (Min(unchecked((int)0x00000007), unchecked((int)0x00000007)) != 7 || Max(unchecked((int)0x00000007), unchecked((int)0x00000007)) != 7) return 13;
        if (Abs(unchecked((int)0x00000007)) != 7 || Clamp(unchecked((int)0x00000007), -10, 10) != 7) return 14;
        if (Select(unchecked((int)0x00000007) > unchecked((int)0x00000007), unchecked((int)0x00000007), unchecked((int)0x00000007)) != 7) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x00000007)), unchecked((uint)unchecked((int)0x00000007))) != unchecked((uint)unchecked((int)0x00000007))) return 16;
        if (Pick(unchecked((int)0x00000007)) != 10 || Triangle(unchecked((int)0x00000007)) != 3 || TriangleArm(unchecked((int)0x00000007), unchecked((int)0x00000007)) != 8) return 17;
        if (Min(unchecked((int)0x80000000), unchecked((int)0x7fffffff)) != -2147483648 || Max(unchecked((int)0x80000000), unchecked((int)0x7fffffff)) != 2147483647) return 13;
        if (Abs(unchecked((int)0x80000000)) != -2147483648 || Clamp(unchecked((int)0x80000000), -10, 10) != -10) return 14;
        if (Select(unchecked((int)0x80000000) > unchecked((int)0x7fffffff), unchecked((int)0x80000000), unchecked((int)0x7fffffff)) != 2147483647) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x80000000)), unchecked((uint)unchecked((int)0x7fffffff))) != unchecked((uint)unchecked((int)0x7fffffff))) return 16;
        if (Pick(unchecked((int)0x80000000)) != 20 || Triangle(unchecked((int)0x80000000)) != 7 || TriangleArm(unchecked((int)0x80000000), unchecked((int)0x7fffffff)) != 2147483647) return 17;
        if (Min(unchecked((int)0x7fffffff), unchecked((int)0x80000000)) != -2147483648 || Max(unchecked((int)0x7fffffff), unchecked((int)0x80000000)) != 2147483647) return 13;
        if (Abs(unchecked((int)0x7fffffff)) != 2147483647 || Clamp(unchecked((int)0x7fffffff), -10, 10) != 10) return 14;
        if (Select(unchecked((int)0x7fffffff) > unchecked((int)0x80000000), unchecked((int)0x7fffffff), unchecked((int)0x80000000)) != 2147483647) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x7fffffff)), unchecked((uint)unchecked((int)0x80000000))) != unchecked((uint)unchecked((int)0x7fffffff))) return 16;
        if (Pick(unchecked((int)0x7fffffff)) != 10 || Triangle(unchecked((int)0x7fffffff)) != 3 || TriangleArm(unchecked((int)0x7fffffff), unchecked((int)0x80000000)) != -2147483647) return 17;
        if (Min(unchecked((int)0x00000000), unchecked((int)0xffffffff)) != -1 || Max(unchecked((int)0x00000000), unchecked((int)0xffffffff)) != 0) return 13;
        if (Abs(unchecked((int)0x00000000)) != 0 || Clamp(unchecked((int)0x00000000), -10, 10) != 0) return 14;
        if (Select(unchecked((int)0x00000000) > unchecked((int)0xffffffff), unchecked((int)0x00000000), unchecked((int)0xffffffff)) != 0) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x00000000)), unchecked((uint)unchecked((int)0xffffffff))) != unchecked((uint)unchecked((int)0x00000000))) return 16;
        if (Pick(unchecked((int)0x00000000)) != 20 || Triangle(unchecked((int)0x00000000)) != 3 || TriangleArm(unchecked((int)0x00000000), unchecked((int)0xffffffff)) != -1) return 17;
        if (Min(unchecked((int)0xffffffff), unchecked((int)0x00000000)) != -1 || Max(unchecked((int)0xffffffff), unchecked((int)0x00000000)) != 0) return 13;
        if (Abs(unchecked((int)0xffffffff)) != 1 || Clamp(unchecked((int)0xffffffff), -10, 10) != -1) return 14;
        if (Select(unchecked((int)0xffffffff) > unchecked((int)0x00000000), unchecked((int)0xffffffff), unchecked((int)0x00000000)) != 0) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0xffffffff)), unchecked((uint)unchecked((int)0x00000000))) != unchecked((uint)unchecked((int)0x00000000))) return 16;
        if (Pick(unchecked((int)0xffffffff)) != 20 || Triangle(unchecked((int)0xffffffff)) != 7 || TriangleArm(unchecked((int)0xffffffff), unchecked((int)0x00000000)) != 0) return 17;
        if (Min(unchecked((int)0x00000064), unchecked((int)0xffffff9c)) != -100 || Max(unchecked((int)0x00000064), unchecked((int)0xffffff9c)) != 100) return 13;
        if (Abs(unchecked((int)0x00000064)) != 100 || Clamp(unchecked((int)0x00000064), -10, 10) != 10) return 14;
        if (Select(unchecked((int)0x00000064) > unchecked((int)0xffffff9c), unchecked((int)0x00000064), unchecked((int)0xffffff9c)) != 100) return 15;
        if (MinUn(unchecked((uint)unchecked((int)0x00000064)), unchecked((uint)unchecked((int)0xffffff9c))) != unchecked((uint)unchecked((int)0x00000064))) return 16;
        if (Pick(unchecked((int)0x00000064)) != 10 || Triangle(unchecked((int)0x00000064)) != 3 || TriangleArm(unchecked((int)0x00000064), unchecked((int)0xffffff9c)) != -99) return 17;
        object p = new object(), q = "q";
        if (SelectRef(true, p, q) != p || SelectRef(false, p, q) != q) return 18;
        return 0;
    }

    static int Main()
    {
        int r = CheckDivision();
        if (r == 0) r = CheckRefReassign();
        if (r == 0) r = CheckRange();
        if (r == 0) r = CheckConditionals();
        if (r != 0) Console.WriteLine("failed case " + r);
        return r == 0 ? 100 : r;
    }
}
