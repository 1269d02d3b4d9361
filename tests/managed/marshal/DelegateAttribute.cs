// A delegate's native calling convention from its UnmanagedFunctionPointerAttribute: C calls a
// callee-pops delegate and finds its stack pointer unchanged; a C callee-pops function is called
// through such a delegate. Returns 100, or the number of the first failed case.
using System;
using System.Runtime.InteropServices;

[UnmanagedFunctionPointer(CallingConvention.StdCall)]
delegate int AttrStdBinOp(int a, int b);

[UnmanagedFunctionPointer(CallingConvention.Cdecl, SetLastError = true, CharSet = CharSet.Unicode)]
delegate int AttrCdeclBinOp(int a, int b);

static class Lib
{
    const string L = "libdelegatetest.so";
    [DllImport(L)] public static extern int dt_call_stdcall(IntPtr f, int n);
    [DllImport(L)] public static extern int dt_call_cdecl(IntPtr f, int n);
    [DllImport(L)] public static extern IntPtr dt_get_std_sub();
}

static class Program
{
    static int Mod7Plus(int a, int b) { return a % 7 + b; }

    static int Main()
    {
        const int N = 100000;
        int expect = 0;
        for (int i = 0; i < N; i++)
            expect += i % 7 + 1;
        AttrStdBinOp std = Mod7Plus;
        if (Lib.dt_call_stdcall(Marshal.GetFunctionPointerForDelegate(std), N) != expect) return 1;
        AttrCdeclBinOp cdecl = Mod7Plus;
        if (Lib.dt_call_cdecl(Marshal.GetFunctionPointerForDelegate(cdecl), N) != expect) return 2;
        var sub = (AttrStdBinOp)Marshal.GetDelegateForFunctionPointer(Lib.dt_get_std_sub(), typeof(AttrStdBinOp));
        int acc = 0;
        for (int i = 0; i < 1000; i++)
            acc += sub(i, 1);
        if (acc != 1000 * 999 / 2 - 1000) return 3;
        GC.KeepAlive(std);
        GC.KeepAlive(cdecl);
        return 100;
    }
}
