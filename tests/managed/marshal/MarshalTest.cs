// P/Invoke of scalars, structure results and the last error, checked from both sides: returns
// 100 on success, else the number of the failed case.
using System;
using System.Runtime.InteropServices;

struct S1 { public byte C; }
struct S2 { public short S; }
struct S4 { public int I; }
struct SF { public float F; }
struct SD { public double D; }
struct S8 { public int A, B; }
struct S12 { public int A, B, C; }

static class Lib
{
    const string L = "libmarshaltest.so";
    [DllImport(L)] public static extern int mt_misaligned();
    [DllImport(L)] public static extern sbyte I1(sbyte a);
    [DllImport(L)] public static extern byte U1(byte a);
    [DllImport(L)] public static extern short I2(short a);
    [DllImport(L)] public static extern ushort U2(ushort a);
    [DllImport(L)] public static extern int I4(int a);
    [DllImport(L)] public static extern uint U4(uint a);
    [DllImport(L)] public static extern long I8(long a);
    [DllImport(L)] public static extern ulong U8(ulong a);
    [DllImport(L)] public static extern float R4(float a);
    [DllImport(L)] public static extern double R8(double a);
    [DllImport(L)] public static extern IntPtr Ptr(IntPtr a);
    [DllImport(L)] public static extern bool Bool(bool a);
    [DllImport(L, CallingConvention = CallingConvention.StdCall)] public static extern int StdAdd(int a, int b);
    [DllImport(L)] public static extern int Many(int a, int b, int c, int d, int e, int f, int g);
    [DllImport(L, SetLastError = true)] public static extern int SetErrno(int e);
    [DllImport(L)] public static extern S1 RetS1(byte c);
    [DllImport(L)] public static extern S2 RetS2(short s);
    [DllImport(L)] public static extern S4 RetS4(int i);
    [DllImport(L)] public static extern SF RetSF(float f);
    [DllImport(L)] public static extern SD RetSD(double d);
    [DllImport(L)] public static extern S8 RetS8(int a, int b);
    [DllImport(L)] public static extern S12 RetS12(int a, int b, int c);
    [DllImport(L, CallingConvention = CallingConvention.StdCall)] public static extern S12 RetS12Std(int a, int b, int c);
    [DllImport("__Internal")] public static extern S12 host_RetS12(int a, int b, int c);
    [DllImport("__Internal")] public static extern S1 host_RetS1(byte c);
    [DllImport("no_such_library_here")] public static extern int Missing();
}

static class Program
{
    const int EBADF = 9;

    static int Main()
    {
        if (Lib.I1(-128 + 1) != -128) return 1;
        if (Lib.U1(254) != 255) return 2;
        if (Lib.I2(-32767) != -32768) return 3;
        if (Lib.U2(65534) != 65535) return 4;
        if (Lib.I4(int.MinValue + 1) != int.MinValue) return 5;
        if (Lib.U4(4294967294) != 4294967295) return 6;
        if (Lib.I8(long.MinValue + 1) != long.MinValue) return 7;
        if (Lib.U8(18446744073709551614) != 18446744073709551615) return 8;
        if (Lib.R4(1.5f) != 3.0f) return 9;
        if (Lib.R8(-2.25) != -4.5) return 10;
        if (Lib.Ptr(new IntPtr(41)) != new IntPtr(42)) return 11;
        if (Lib.Bool(false) != true || Lib.Bool(true) != false) return 12;
        if (Lib.StdAdd(40, 2) != 42) return 13;
        if (Lib.Many(1, 2, 3, 4, 5, 6, 7) != 1) return 14;

        int local1 = 12345;
        long local2 = 0x0123456789ABCDEF;
        long sum = 0;
        for (int i = 0; i < 100000; i++)
            sum += Lib.StdAdd(i, 1) + Lib.I4(i);
        if (local1 != 12345 || local2 != 0x0123456789ABCDEF) return 15;
        if (sum != 9999900000L) return 17;
        if (Lib.mt_misaligned() != 0) return 16;

        if (Lib.RetS1(7).C != 7) return 20;
        if (Lib.RetS2(-3).S != -3) return 21;
        if (Lib.RetS4(99).I != 99) return 22;
        if (Lib.RetSF(2.5f).F != 2.5f) return 23;
        if (Lib.RetSD(-1.25).D != -1.25) return 24;
        S8 s8 = Lib.RetS8(1, 2);
        if (s8.A != 1 || s8.B != 2) return 25;
        S12 s12 = Lib.RetS12(1, 2, 3);
        if (s12.A != 1 || s12.B != 2 || s12.C != 3) return 26;
        s12 = Lib.RetS12Std(4, 5, 6);
        if (s12.A != 4 || s12.B != 5 || s12.C != 6) return 27;
        s12 = Lib.host_RetS12(7, 8, 9);
        if (s12.A != 7 || s12.B != 8 || s12.C != 9) return 28;
        if (Lib.host_RetS1(5).C != 5) return 29;

        Lib.SetErrno(EBADF);
        if (Marshal.GetLastWin32Error() != EBADF) return 30;
        // the error survives collections forced by another thread between call and read
        bool stop = false;
        var collector = new System.Threading.Thread(() => { while (!stop) GC.Collect(); });
        collector.Start();
        for (int i = 0; i < 1000; i++) {
            Lib.SetErrno(EBADF);
            if (Marshal.GetLastWin32Error() != EBADF) { stop = true; collector.Join(); return 31; }
        }
        stop = true;
        collector.Join();

        for (int i = 0; i < 2; i++) {
            try {
                Lib.Missing();
                return 40;
            } catch (DllNotFoundException e) {
                if (e.Message.IndexOf("no_such_library_here") < 0) return 41;
            }
        }
        return 100;
    }
}
