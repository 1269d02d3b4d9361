// The host builds delegates over C functions through the shared native-function wrapper of
// these delegate types and calls them. Returns 100, or the host's failed step.
using System;
using System.Runtime.InteropServices;

public delegate int AotMulAdd(int a, int b);
public delegate int AotText([MarshalAs(UnmanagedType.LPWStr)] string s, bool flag);

static class Program
{
    [DllImport("__Internal")] static extern int host_native_func_aot();

    static int Main()
    {
        int step = host_native_func_aot();
        if (step != 0) {
            Console.WriteLine("failed step " + step);
            return step;
        }
        return 100;
    }
}
