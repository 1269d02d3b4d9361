// Self-checking dispatch matrix: static, instance, virtual and constrained calls on int, string and
// a struct; interface and generic-virtual calls; static and closed-instance delegates; and an
// exception the core library builds in a cold block. Run with and without inlining; each failed
// case returns its number.
using System;

class Box
{
    public int N;
    public string S;
    public Box(int n, string s) { N = n; S = s; }
    public int AddN(int k) { return N + k; }
    public string WithS(string t) { return S + t; }
    public virtual int VirtN(int k) { return N * k; }
    public virtual string VirtS(string t) { return t + S; }
}

interface IShape { int Area(); string Name(); }

struct Square : IShape
{
    public int Side;
    public Square(int side) { Side = side; }
    public int Area() { return Side * Side; }
    public string Name() { return "square"; }
    public override string ToString() { return "sq" + Side; }
}

class Rect : IShape
{
    int w, h;
    public Rect(int w, int h) { this.w = w; this.h = h; }
    public int Area() { return w * h; }
    public string Name() { return "rect"; }
}

class Maker
{
    public virtual string Make<T>(T x) { return "M:" + x.ToString(); }
}

class SubMaker : Maker
{
    public override string Make<T>(T x) { return "S:" + x.ToString(); }
}

delegate int IntOp(int k);

class Derived : Box
{
    public Derived(int n, string s) : base(n, s) { }
    public override int VirtN(int k) { return N * k + 1; }
    public override string VirtS(string t) { return t + S + "!"; }
}

static class DispatchMatrix
{
    static int StaticN(int a, int b) { return a * 10 + b; }
    static string StaticS(string a, string b) { return a + "/" + b; }

    // Constrained callvirt on the type parameter: direct call for int, virtual call for string.
    static string Show<T>(T x) { return x.ToString(); }
    static bool Same<T>(T x, object o) { return x.Equals(o); }

    static int Check(bool ok, int caseNo) { return ok ? 0 : caseNo; }
    static int AreaOf<T>(T x) where T : IShape { return x.Area(); }
    static int Twice(int k) { return 2 * k; }

    // The core library throws from a cold block; the message and parameter name must survive.
    static bool ColdThrowKeepsItsParameter()
    {
        try {
            string.Intern(null);
        } catch (ArgumentNullException e) {
            return e.ParamName == "str" && e.Message.Length > 0;
        }
        return false;
    }

    static bool Shapes()
    {
        IShape[] shapes = { new Square(3), new Rect(2, 4), new Square(1) };
        int sum = 0;
        string names = "";
        foreach (IShape x in shapes) {
            sum += x.Area();
            names += x.Name();
        }
        return sum == 18 && names == "squarerectsquare";
    }

    static bool Delegates(Box b, Box d)
    {
        IntOp st = Twice;
        IntOp inst = b.AddN;
        IntOp virt = d.VirtN;
        return st(21) == 42 && inst(3) == 10 && virt(3) == 22;
    }

    static int Main()
    {
        Box b = new Box(7, "b");
        Box d = new Derived(7, "d");
        string s = "abc";
        int n = -42;
        int[] failed = {
            Check(StaticN(4, 2) == 42, 1),
            Check(StaticS("x", "y") == "x/y", 2),
            Check(b.AddN(3) == 10, 3),
            Check(b.WithS("c") == "bc", 4),
            Check(b.VirtN(3) == 21, 5),
            Check(d.VirtN(3) == 22, 6),
            Check(b.VirtS("a") == "ab", 7),
            Check(d.VirtS("a") == "ad!", 8),
            Check(n.ToString() == "-42", 9),
            Check(s.ToString() == "abc", 10),
            Check(s.Length == 3 && s[1] == 'b', 11),
            Check(Show(n) == "-42", 12),
            Check(Show(s) == "abc", 13),
            Check(Same(5, 5) && !Same(5, 6), 14),
            Check(Same(s, "abc") && !Same(s, "abd"), 15),
            Check(((object)s).Equals("abc"), 16),
            Check(s.Equals("abc") && !s.Equals((object)"x"), 17),
            Check(Show(new Square(3)) == "sq3", 18),
            Check(AreaOf(new Square(4)) == 16 && AreaOf(new Rect(2, 5)) == 10, 19),
            Check(Shapes(), 20),
            Check(new Maker().Make(5) == "M:5" && new SubMaker().Make("x") == "S:x", 21),
            Check(((Maker)new SubMaker()).Make(n) == "S:-42", 22),
            Check(Delegates(b, d), 23),
            Check(ColdThrowKeepsItsParameter(), 24),
        };
        for (int i = 0; i < failed.Length; i++)
            if (failed[i] != 0)
                return failed[i];
        return 100;
    }
}
