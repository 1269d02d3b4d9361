// -O=-all (the generated form, seed102834-reduced.cs, under every setting): after a DivideByZeroException
// raised while pushing call arguments is caught, the next throw aborts on the frame-alignment assertion.
namespace JF1 {
using System;
using System.Runtime.CompilerServices;
public static class Prog {
    static int Z;
    [MethodImpl(MethodImplOptions.NoInlining)] static int M(int a, int b, int c, int d, int e) { return a; }
    [MethodImpl(MethodImplOptions.NoInlining)] static void T() { throw new InvalidOperationException(); }
    public static int Main() {
        try { M(1, 2, 3, 4 / Z, 5); } catch (DivideByZeroException) { Console.WriteLine("caught1"); }
        try { T(); } catch (InvalidOperationException) { Console.WriteLine("caught2"); }
        return 100;
    }
}
}
