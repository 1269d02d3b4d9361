// Self-checking: P/Invoke into gcc-compiled functions that return blittable structures of 1, 2,
// 3, 4, 8, 12, 16 and 24 bytes, {float} and {double}, and that take them by value. Each call runs
// in a loop whose locals must survive it, which fails if the stack pointer drifts. Main returns
// 100, or the failed structure's row + 1 (the step is printed).
using System;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Sequential)]
struct R1 { public byte f0; }
[StructLayout(LayoutKind.Sequential)]
struct R2 { public byte f0; public byte f1; }
[StructLayout(LayoutKind.Sequential)]
struct R3 { public byte f0; public byte f1; public byte f2; }
[StructLayout(LayoutKind.Sequential)]
struct R4 { public short f0; public short f1; }
[StructLayout(LayoutKind.Sequential)]
struct R8 { public int f0; public int f1; }
[StructLayout(LayoutKind.Sequential)]
struct R12 { public int f0; public int f1; public int f2; }
[StructLayout(LayoutKind.Sequential)]
struct R16 { public int f0; public int f1; public int f2; public int f3; }
[StructLayout(LayoutKind.Sequential)]
struct R24 { public int f0; public int f1; public int f2; public int f3; public int f4; public int f5; }
[StructLayout(LayoutKind.Sequential)]
struct RF { public float f0; }
[StructLayout(LayoutKind.Sequential)]
struct RD { public double f0; }
static class LowerPInvoke
{
    [DllImport("liblowerstructs.so")] static extern R1 make_R1(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R1(int a, R1 r, int b);
    [DllImport("liblowerstructs.so")] static extern R1 twice_R1(R1 r, int k);
    [DllImport("liblowerstructs.so")] static extern R2 make_R2(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R2(int a, R2 r, int b);
    [DllImport("liblowerstructs.so")] static extern R2 twice_R2(R2 r, int k);
    [DllImport("liblowerstructs.so")] static extern R3 make_R3(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R3(int a, R3 r, int b);
    [DllImport("liblowerstructs.so")] static extern R3 twice_R3(R3 r, int k);
    [DllImport("liblowerstructs.so")] static extern R4 make_R4(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R4(int a, R4 r, int b);
    [DllImport("liblowerstructs.so")] static extern R4 twice_R4(R4 r, int k);
    [DllImport("liblowerstructs.so")] static extern R8 make_R8(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R8(int a, R8 r, int b);
    [DllImport("liblowerstructs.so")] static extern R8 twice_R8(R8 r, int k);
    [DllImport("liblowerstructs.so")] static extern R12 make_R12(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R12(int a, R12 r, int b);
    [DllImport("liblowerstructs.so")] static extern R12 twice_R12(R12 r, int k);
    [DllImport("liblowerstructs.so")] static extern R16 make_R16(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R16(int a, R16 r, int b);
    [DllImport("liblowerstructs.so")] static extern R16 twice_R16(R16 r, int k);
    [DllImport("liblowerstructs.so")] static extern R24 make_R24(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_R24(int a, R24 r, int b);
    [DllImport("liblowerstructs.so")] static extern R24 twice_R24(R24 r, int k);
    [DllImport("liblowerstructs.so")] static extern RF make_RF(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_RF(int a, RF r, int b);
    [DllImport("liblowerstructs.so")] static extern RF twice_RF(RF r, int k);
    [DllImport("liblowerstructs.so")] static extern RD make_RD(int seed);
    [DllImport("liblowerstructs.so")] static extern int sum_RD(int a, RD r, int b);
    [DllImport("liblowerstructs.so")] static extern RD twice_RD(RD r, int k);
    static int TestR1()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R1 r = make_R1(seed);
            if (r.f0 != (byte)(seed + 0)) return 1;
            if (sum_R1(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 - seed * 7) return 2;
            R1 d = twice_R1(r, 5);
            if (d.f0 != (byte)(((byte)(seed + 0)) * 2 + 5)) return 3;
            if (r.f0 != (byte)(seed + 0)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestR2()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R2 r = make_R2(seed);
            if (r.f0 != (byte)(seed + 0) || r.f1 != (byte)(seed + 3)) return 1;
            if (sum_R2(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 + (int)r.f1 * 2 - seed * 7) return 2;
            R2 d = twice_R2(r, 5);
            if (d.f0 != (byte)(((byte)(seed + 0)) * 2 + 5) || d.f1 != (byte)(((byte)(seed + 3)) * 2 + 5)) return 3;
            if (r.f0 != (byte)(seed + 0) || r.f1 != (byte)(seed + 3)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestR3()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R3 r = make_R3(seed);
            if (r.f0 != (byte)(seed + 0) || r.f1 != (byte)(seed + 3) || r.f2 != (byte)(seed + 6)) return 1;
            if (sum_R3(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 + (int)r.f1 * 2 + (int)r.f2 * 3 - seed * 7) return 2;
            R3 d = twice_R3(r, 5);
            if (d.f0 != (byte)(((byte)(seed + 0)) * 2 + 5) || d.f1 != (byte)(((byte)(seed + 3)) * 2 + 5) || d.f2 != (byte)(((byte)(seed + 6)) * 2 + 5)) return 3;
            if (r.f0 != (byte)(seed + 0) || r.f1 != (byte)(seed + 3) || r.f2 != (byte)(seed + 6)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestR4()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R4 r = make_R4(seed);
            if (r.f0 != (short)(seed + 0) || r.f1 != (short)(seed + 3)) return 1;
            if (sum_R4(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 + (int)r.f1 * 2 - seed * 7) return 2;
            R4 d = twice_R4(r, 5);
            if (d.f0 != (short)(((short)(seed + 0)) * 2 + 5) || d.f1 != (short)(((short)(seed + 3)) * 2 + 5)) return 3;
            if (r.f0 != (short)(seed + 0) || r.f1 != (short)(seed + 3)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestR8()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R8 r = make_R8(seed);
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3)) return 1;
            if (sum_R8(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 + (int)r.f1 * 2 - seed * 7) return 2;
            R8 d = twice_R8(r, 5);
            if (d.f0 != (int)(((int)(seed + 0)) * 2 + 5) || d.f1 != (int)(((int)(seed + 3)) * 2 + 5)) return 3;
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestR12()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R12 r = make_R12(seed);
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3) || r.f2 != (int)(seed + 6)) return 1;
            if (sum_R12(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 + (int)r.f1 * 2 + (int)r.f2 * 3 - seed * 7) return 2;
            R12 d = twice_R12(r, 5);
            if (d.f0 != (int)(((int)(seed + 0)) * 2 + 5) || d.f1 != (int)(((int)(seed + 3)) * 2 + 5) || d.f2 != (int)(((int)(seed + 6)) * 2 + 5)) return 3;
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3) || r.f2 != (int)(seed + 6)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestR16()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R16 r = make_R16(seed);
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3) || r.f2 != (int)(seed + 6) || r.f3 != (int)(seed + 9)) return 1;
            if (sum_R16(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 + (int)r.f1 * 2 + (int)r.f2 * 3 + (int)r.f3 * 4 - seed * 7) return 2;
            R16 d = twice_R16(r, 5);
            if (d.f0 != (int)(((int)(seed + 0)) * 2 + 5) || d.f1 != (int)(((int)(seed + 3)) * 2 + 5) || d.f2 != (int)(((int)(seed + 6)) * 2 + 5) || d.f3 != (int)(((int)(seed + 9)) * 2 + 5)) return 3;
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3) || r.f2 != (int)(seed + 6) || r.f3 != (int)(seed + 9)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestR24()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            R24 r = make_R24(seed);
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3) || r.f2 != (int)(seed + 6) || r.f3 != (int)(seed + 9) || r.f4 != (int)(seed + 12) || r.f5 != (int)(seed + 15)) return 1;
            if (sum_R24(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 + (int)r.f1 * 2 + (int)r.f2 * 3 + (int)r.f3 * 4 + (int)r.f4 * 5 + (int)r.f5 * 6 - seed * 7) return 2;
            R24 d = twice_R24(r, 5);
            if (d.f0 != (int)(((int)(seed + 0)) * 2 + 5) || d.f1 != (int)(((int)(seed + 3)) * 2 + 5) || d.f2 != (int)(((int)(seed + 6)) * 2 + 5) || d.f3 != (int)(((int)(seed + 9)) * 2 + 5) || d.f4 != (int)(((int)(seed + 12)) * 2 + 5) || d.f5 != (int)(((int)(seed + 15)) * 2 + 5)) return 3;
            if (r.f0 != (int)(seed + 0) || r.f1 != (int)(seed + 3) || r.f2 != (int)(seed + 6) || r.f3 != (int)(seed + 9) || r.f4 != (int)(seed + 12) || r.f5 != (int)(seed + 15)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestRF()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            RF r = make_RF(seed);
            if (r.f0 != (float)(seed + 0)) return 1;
            if (sum_RF(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 - seed * 7) return 2;
            RF d = twice_RF(r, 5);
            if (d.f0 != (float)(((float)(seed + 0)) * 2 + 5)) return 3;
            if (r.f0 != (float)(seed + 0)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int TestRD()
    {
        int guard = 0x5A5A;
        long wide = -3;
        for (int seed = 1; seed < 40; seed += 13) {
            RD r = make_RD(seed);
            if (r.f0 != (double)(seed + 0)) return 1;
            if (sum_RD(seed, r, -seed) != seed * 1000 + (int)r.f0 * 1 - seed * 7) return 2;
            RD d = twice_RD(r, 5);
            if (d.f0 != (double)(((double)(seed + 0)) * 2 + 5)) return 3;
            if (r.f0 != (double)(seed + 0)) return 4;
            if (guard != 0x5A5A || wide != -3) return 5;
        }
        return 0;
    }
    static int Main()
    {
        int r;
        r = TestR1();
        if (r != 0) { Console.WriteLine("R1 step " + r.ToString()); return 1; }
        r = TestR2();
        if (r != 0) { Console.WriteLine("R2 step " + r.ToString()); return 2; }
        r = TestR3();
        if (r != 0) { Console.WriteLine("R3 step " + r.ToString()); return 3; }
        r = TestR4();
        if (r != 0) { Console.WriteLine("R4 step " + r.ToString()); return 4; }
        r = TestR8();
        if (r != 0) { Console.WriteLine("R8 step " + r.ToString()); return 5; }
        r = TestR12();
        if (r != 0) { Console.WriteLine("R12 step " + r.ToString()); return 6; }
        r = TestR16();
        if (r != 0) { Console.WriteLine("R16 step " + r.ToString()); return 7; }
        r = TestR24();
        if (r != 0) { Console.WriteLine("R24 step " + r.ToString()); return 8; }
        r = TestRF();
        if (r != 0) { Console.WriteLine("RF step " + r.ToString()); return 9; }
        r = TestRD();
        if (r != 0) { Console.WriteLine("RD step " + r.ToString()); return 10; }
        return 100;
    }
}
