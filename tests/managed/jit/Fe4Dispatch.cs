// Self-checking dispatch matrix: static, instance, virtual and constrained calls on int and string.
// Run with and without inlining; each failed case returns its number.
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

class Derived : Box
{
    public Derived(int n, string s) : base(n, s) { }
    public override int VirtN(int k) { return N * k + 1; }
    public override string VirtS(string t) { return t + S + "!"; }
}

static class Fe4Dispatch
{
    static int StaticN(int a, int b) { return a * 10 + b; }
    static string StaticS(string a, string b) { return a + "/" + b; }

    // Constrained callvirt on the type parameter: direct call for int, virtual call for string.
    static string Show<T>(T x) { return x.ToString(); }
    static bool Same<T>(T x, object o) { return x.Equals(o); }

    static int Check(bool ok, int caseNo) { return ok ? 0 : caseNo; }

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
        };
        for (int i = 0; i < failed.Length; i++)
            if (failed[i] != 0)
                return failed[i];
        return 100;
    }
}
