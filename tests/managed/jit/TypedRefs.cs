// Self-checking: typed references made with __makeref, read and written through __refvalue,
// typed by __reftype. Main returns 100, or the number of the first failed case.
using System;

class TypedRefs
{
    static int Read(TypedReference r) { return __refvalue(r, int); }
    static void Write(TypedReference r, int v) { __refvalue(r, int) = v; }

    static int Main()
    {
        int x = 41;
        TypedReference r = __makeref(x);
        if (__refvalue(r, int) != 41) return 1;
        __refvalue(r, int) = 42;
        if (x != 42) return 2;
        if (__reftype(r) != typeof(int)) return 3;
        if (Read(__makeref(x)) != 42) return 4;
        Write(__makeref(x), 7);
        if (x != 7) return 5;
        string s = "orva";
        TypedReference rs = __makeref(s);
        if (__reftype(rs) != typeof(string) || (object)__refvalue(rs, string) != (object)s) return 6;
        try {
            long wrong = __refvalue(r, long);
            return 7;
        } catch (InvalidCastException) {
        }
        return 100;
    }
}
