// Calls the native add(int, int) through a P/Invoke the given number of times and prints a
// checksum; the reference program does the same through a function pointer.
using System;
using System.Runtime.InteropServices;

static class PInvokeBench
{
    [DllImport("libpinvokebench.so")]
    static extern int add(int a, int b);

    static int Main(string[] args)
    {
        int n = 10000000;
        if (args.Length > 0) {
            n = 0;
            foreach (char c in args[0])
                n = n * 10 + (c - '0');
        }
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum = add(sum, i & 7);
        Console.WriteLine("checksum " + sum);
        return 0;
    }
}
