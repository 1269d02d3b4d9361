// Boxing and unboxing, nullable boxes, Enum operations and ValueType equality and hashing.
// Returns 100, or the number of the first failed case.
using System;

[Flags]
enum Access : byte { None = 0, Read = 1, Write = 2, Exec = 4, All = 7 }

enum Level : long { Low = -1, High = 1L << 40 }

struct Pair
{
    public int A;
    public string B;
    public Pair(int a, string b) { A = a; B = b; }
}

struct Mixed
{
    public double D;
    public object O;
    public short S;
}

static class Program
{
    static int Boxes()
    {
        object o = 42;
        if (!(o is int) || (int)o != 42 || o.GetType() != typeof(int)) return 1;
        object d = 2.5;
        if ((double)d != 2.5 || d.Equals(2.5f)) return 2;
        object c = 'x';
        if (!c.Equals('x') || c.Equals((int)'x')) return 3;
        int? n = 5;
        object boxed = n;
        if (!(boxed is int) || (int)boxed != 5) return 4;
        int? none = null;
        if ((object)none != null) return 5;
        int? back = (int?)boxed;
        if (!back.HasValue || back.Value != 5) return 6;
        int? fromNull = (int?)(object)null;
        if (fromNull.HasValue) return 7;
        object p = new Pair(1, "x");
        Pair q = (Pair)p;
        q.A = 2;
        if (((Pair)p).A != 1) return 8;
        return 0;
    }

    static int Enums()
    {
        string[][] names = {
            new[] { Access.Read.ToString(), "Read" }, new[] { Access.All.ToString(), "All" },
            new[] { ((Access)8).ToString(), "8" }, new[] { Level.High.ToString(), "High" },
            new[] { ((Level)5).ToString(), "5" }, new[] { Level.Low.ToString(), "Low" },
        };
        for (int i = 0; i < names.Length; i++)
            if (names[i][0] != names[i][1]) return 10 + i;
        Access rw = Access.Read | Access.Write;
        if (!rw.HasFlag(Access.Write) || rw.HasFlag(Access.Exec) || !rw.HasFlag(Access.None)) return 20;
        if (Level.Low.CompareTo(Level.High) >= 0 || Access.Exec.CompareTo(Access.Read) <= 0) return 21;
        if (Access.Write.GetHashCode() != 2 || Level.High.GetHashCode() != (int)(1L << 40 >> 32)) return 22;
        if (!Access.Read.Equals(Access.Read) || Access.Read.Equals(1) || Access.Read.Equals(Level.Low)) return 23;
        if (Enum.GetUnderlyingType(typeof(Access)) != typeof(byte)) return 24;
        object e = Enum.ToObject(typeof(Level), 1L << 40);
        if ((Level)e != Level.High) return 25;
        return 0;
    }

    static int ValueTypes()
    {
        var a = new Pair(1, "x");
        var b = new Pair(1, "x" + "");
        var c = new Pair(2, "x");
        if (!a.Equals(b) || a.Equals(c) || a.Equals(null) || a.Equals("x")) return 30;
        if (a.GetHashCode() != b.GetHashCode()) return 31;
        var m1 = new Mixed { D = 1.0, O = "s", S = 3 };
        var m2 = new Mixed { D = 1.0, O = "s", S = 3 };
        var m3 = new Mixed { D = 1.0, O = "t", S = 3 };
        if (!m1.Equals(m2) || m1.Equals(m3)) return 32;
        if (m1.GetHashCode() != m2.GetHashCode()) return 33;
        var z1 = new Mixed { D = 0.0 };
        var z2 = new Mixed { D = -0.0 };
        if (!z1.Equals(z2)) return 34;
        var nan = new Mixed { D = double.NaN };
        if (nan.Equals(nan)) return 35;
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = Boxes()) != 0) return r;
        if ((r = Enums()) != 0) return r;
        if ((r = ValueTypes()) != 0) return r;
        return 100;
    }
}
