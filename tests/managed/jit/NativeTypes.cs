// Self-checking: the binding's nint, nuint and nfloat behave like their IL bodies whether the JIT
// replaces them by instructions or calls them. Main returns 100, or the number of the first
// failed case.
using N = System.nint;
using U = System.nuint;
using F = System.nfloat;

class NativeTypes
{
    static double Big = 1e300;
    static double Tenth = 0.1;
    static long Wide = 0x100000005L;

    static N Sum(N[] items)
    {
        N s = 0;
        for (N i = 0; i < (N)items.Length; i = i + 1)
            s = s + items[i];
        return s;
    }

    static int Main()
    {
        N a = 7, b = -3;
        if ((long)(a + b) != 4) return 1;
        if ((long)(a * b) != -21) return 2;
        if ((long)(a / b) != -2 || (long)(a % b) != 1) return 3;
        if ((long)(a << 2) != 28 || (long)(b >> 1) != -2) return 4;
        if ((long)-a != -7 || (long)~a != -8) return 5;
        if (!(b < a) || a < b || a == b || !(a != b) || !(a >= (N)7)) return 6;
        if ((long)(N)Wide != 5) return 7;
        N c = new N(Wide);
        if ((long)c != 5) return 8;
        a++;
        if ((long)a != 8) return 9;

        U x = 0xFFFFFFF0u, y = 16;
        if ((ulong)(x / y) != 0x0FFFFFFFu || (ulong)(x >> 4) != 0x0FFFFFFFu) return 10;
        if (!(y < x)) return 11;
        if ((ulong)(U)0x1FFFFFFFFUL != 0xFFFFFFFFu) return 12;

        // nfloat holds a float32: a double too large for it becomes infinity, and 0.1 is
        // rounded to the float32 nearest to it.
        double inf = (double)(F)Big;
        if (!(inf > double.MaxValue)) return 13;
        if ((double)(F)Tenth != (double)0.1f) return 14;
        F f = new F(Tenth);
        if ((double)f != (double)0.1f) return 15;
        F g = (F)2.5f + (F)0.5f;
        if ((double)(g * g) != 9.0 || !((F)1f < g) || g == (F)1f) return 16;

        N[] items = new N[10];
        for (int i = 0; i < items.Length; i++)
            items[i] = i * 3;
        if ((long)Sum(items) != 135) return 17;
        System.Console.WriteLine("native types ok");
        return 100;
    }
}
