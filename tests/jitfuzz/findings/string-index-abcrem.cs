// -O=all and -O=abcrem: the bounds check of a string indexer with a constant index past the end
// is removed when the char is converted to double for a call; prints
// "D InvalidOperationException", expected "D IndexOutOfRangeException".
namespace JF1 {
using System;
using System.Runtime.CompilerServices;
public static class Prog {
    [MethodImpl(MethodImplOptions.NoInlining)] static void Use(double d) { throw new InvalidOperationException(); }
    static void D() { Use((int)"1"[1]); }
    public static int Main() {
        try { D(); } catch (Exception e) { Console.WriteLine("D " + e.GetType().Name); }
        return 100;
    }
}
}
