// An export name that is no symbol name: written into the assembler text it would add lines of its
// own, so the compiler ends and names the method.
using Orva;

public delegate int IntCallback(int x);

public static class Exports
{
    [OrvaPInvokeCallback(typeof(IntCallback), ExportSymbol = "ok\n\t.globl injected")]
    public static int Callback(int x) { return x + 1; }
}
