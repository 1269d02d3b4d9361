// The host builds delegates over C functions through the shared native-function wrapper of
// these delegate types and calls them; with the shared wrapper switched on, a delegate made from a
// foreign function pointer holds the pointer as its target. Returns 100, or the failed step.
using System;
using System.Runtime.InteropServices;

public delegate int AotMulAdd(int a, int b);
public delegate int AotText([MarshalAs(UnmanagedType.LPWStr)] string s, bool flag);

static class Program
{
    [DllImport("__Internal")] static extern int host_native_func_aot();
    [DllImport("__Internal")] static extern void host_use_aot_wrappers(int use);
    [DllImport("__Internal")] static extern IntPtr host_mul_add_ptr();

    // 0, or the failed step (from 20 on).
    static int FromPointer()
    {
        IntPtr fp = host_mul_add_ptr();
        host_use_aot_wrappers(1);
        AotMulAdd shared = (AotMulAdd) Marshal.GetDelegateForFunctionPointer(fp, typeof(AotMulAdd));
        AotMulAdd again = (AotMulAdd) Marshal.GetDelegateForFunctionPointer(fp, typeof(AotMulAdd));
        host_use_aot_wrappers(0);
        AotMulAdd own = (AotMulAdd) Marshal.GetDelegateForFunctionPointer(fp, typeof(AotMulAdd));
        if (shared(4, 2) != 42 || again(1, 3) != 13)
            return 20;
        if (!(shared.Target is IntPtr) || (IntPtr) shared.Target != fp || (IntPtr) again.Target != fp)
            return 21;
        if (own(5, 1) != 51)
            return 22;
        if (own.Target != null)
            return 23;
        return 0;
    }

    static int Main()
    {
        int step = host_native_func_aot();
        if (step == 0)
            step = FromPointer();
        if (step != 0) {
            Console.WriteLine("failed step " + step);
            return step;
        }
        return 100;
    }
}
