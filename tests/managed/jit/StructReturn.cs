// Self-checking: struct results returned through the hidden address, passed on and stored.
using System;

struct Triple
{
    public int A;
    public long B;
    public double C;
}

class StructReturn
{
    static Triple Make(int a, long b)
    {
        Triple t;
        t.A = a;
        t.B = b;
        t.C = a + 0.5;
        return t;
    }

    static Triple Twice(Triple t)
    {
        return Make(t.A * 2, t.B * 2);
    }

    static int Main()
    {
        Triple t = Twice(Make(21, 1L << 40));
        if (t.A != 42 || t.B != 1L << 41 || t.C != 42.5)
            return 1;
        Triple[] all = new Triple[3];
        for (int i = 0; i < all.Length; i++)
            all[i] = Make(i, i);
        if (all[2].A != 2 || all[1].C != 1.5)
            return 2;
        return 100;
    }
}
