// Delegates: static and instance targets, closures, generic Action and Func, multicast chains
// and events. Returns 100, or the number of the first failed case.
using System;
using System.Text;

class Counter
{
    public int Total;
    public void Add(int n) { Total += n; }
    public virtual int Scale(int n) { return n * 2; }
}

class Tripler : Counter
{
    public override int Scale(int n) { return n * 3; }
}

class Source
{
    public event EventHandler<string> Changed;
    public void Raise(string what)
    {
        EventHandler<string> h = Changed;
        if (h != null)
            h(this, what);
    }
}

static class Program
{
    static int Square(int x) { return x * x; }

    static int Basic()
    {
        Func<int, int> sq = Square;
        if (sq(7) != 49) return 1;
        var c = new Counter();
        Action<int> add = c.Add;
        add(3);
        add(4);
        if (c.Total != 7) return 2;
        Func<int, int> scale = new Tripler().Scale;
        if (scale(5) != 15) return 3;
        int captured = 10;
        Func<int> closure = () => captured + 1;
        captured = 20;
        if (closure() != 21) return 4;
        Func<string, int, char, double, string> four = (s, i, ch, d) => s + i.ToString() + ch + d.ToString();
        if (four("a", 1, 'b', 2.5) != "a1b2.5") return 5;
        Action nothing = () => { };
        nothing();
        return 0;
    }

    static int Multicast()
    {
        var sb = new StringBuilder();
        Action<string> a = s => sb.Append("a" + s);
        Action<string> b = s => sb.Append("b" + s);
        Action<string> chain = a + b + a;
        chain("1");
        if (sb.ToString() != "a1b1a1") return 10;
        chain -= a;
        sb.Clear();
        chain("2");
        if (sb.ToString() != "a2b2") return 11;
        Func<int> f = () => 1;
        f += () => 2;
        if (f() != 2) return 12;
        if (f.GetInvocationList().Length != 2) return 13;
        Action<string> empty = a - a;
        if (empty != null) return 14;
        return 0;
    }

    static int Events()
    {
        var src = new Source();
        var seen = new StringBuilder();
        EventHandler<string> h1 = (s, e) => seen.Append("1" + e);
        EventHandler<string> h2 = (s, e) => seen.Append(ReferenceEquals(s, src) ? "2" + e : "?");
        src.Raise("x");
        src.Changed += h1;
        src.Changed += h2;
        src.Raise("y");
        src.Changed -= h1;
        src.Raise("z");
        return seen.ToString() == "1y2y2z" ? 0 : 20;
    }

    static int Main()
    {
        int r;
        if ((r = Basic()) != 0) return r;
        if ((r = Multicast()) != 0) return r;
        if ((r = Events()) != 0) return r;
        return 100;
    }
}
