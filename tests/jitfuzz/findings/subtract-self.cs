// Default options and ORVA_INLINELIMIT=0: `l1 -= l1` in A leaves -32 (second line "-32", expected "0").
namespace JF1 {
public static class Prog {
    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static void V(long v) { System.Console.WriteLine(v.ToString()); }
    static int A(bool p1) { int l1 = -32; V((unchecked((int)0u) >= (p1 ? 0u : 0u)) ? 1 : 2); l1 -= l1; return l1; }
    static int B(bool p1) { int l1 = -32; V(p1 ? 1 : 2); l1 -= l1; return l1; }
    static int C(bool p1) { int l1 = -32; if (p1) V(1); l1 -= l1; return l1; }
    static int D(bool p1) { int l1 = -32; l1 -= l1; return l1; }
    static int E(bool p1) { int l1 = -32; V(0); l1 -= l1; return l1; }
    public static int Main() {
        V(A(true)); V(B(true)); V(C(true)); V(D(true)); V(E(true));
        return 100;
    }
}
}
