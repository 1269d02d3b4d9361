// Self-checking: more live values than registers, kept across calls. Main returns 100, or the
// number of the first failed case.
using System;

class Locals
{
    static int Id(int x) { return x; }

    static int Main()
    {
        int a = Id(1), b = Id(2), c = Id(3), d = Id(4), e = Id(5), f = Id(6), g = Id(7), h = Id(8);
        int i = Id(9), j = Id(10), k = Id(11), l = Id(12);
        int s1 = a + b + c + d + e + f + g + h + i + j + k + l;
        int m = Id(a * l), n2 = Id(b * k), o = Id(c * j), p = Id(d * i);
        if (s1 != 78) return 1;
        if (m + n2 + o + p != 12 + 22 + 30 + 36) return 2;
        if (a != 1 || l != 12 || g != 7) return 3;
        object x = "x", y = null;
        int q = Id(a + b);
        if (x != (object)"x" || y != null || q != 3) return 4;
        return 100;
    }
}
