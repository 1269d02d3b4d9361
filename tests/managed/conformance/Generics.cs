// Generics: classes and methods shared over reference instantiations and specialised over value
// instantiations, static fields per instantiation, nested and recursive instantiations, default
// values, constraints (class, struct, base class), and type tests on generic types.
using System;

class Node<T>
{
    public T Value;
    public Node<T> Next;
    public static int Created;
    public Node(T v, Node<T> next) { Value = v; Next = next; Created++; }
    public int Count() { return Next == null ? 1 : 1 + Next.Count(); }
}

class Pair<A, B>
{
    public A First;
    public B Second;
    public Pair(A a, B b) { First = a; Second = b; }
    public Pair<B, A> Swap() { return new Pair<B, A>(Second, First); }
}

class Animal
{
    public virtual int Legs() { return 4; }
}

class Bird : Animal
{
    public override int Legs() { return 2; }
}

struct Counter
{
    public int N;
}

static class Generics
{
    static T Id<T>(T x) { return x; }
    static T Default<T>() { return default(T); }
    static bool IsNull<T>(T x) where T : class { return x == null; }
    static int LegsOf<T>(T a) where T : Animal { return a.Legs(); }
    static T? Maybe<T>(bool has, T v) where T : struct { return has ? v : (T?)null; }
    static int Depth<T>(int n) { return n == 0 ? typeof(T).Name.Length : Depth<Pair<T, T>>(n - 1); }
    static string Kind<T>(T x) { return x is string ? "s" : x is int ? "i" : x == null ? "n" : "o"; }

    static long Sum<T>(Node<T> n, Func<T, long> f)
    {
        long s = 0;
        for (; n != null; n = n.Next)
            s = s * 31 + f(n.Value);
        return s;
    }

    static int Main()
    {
        Check.Section("instantiations");
        Node<string> ns = new Node<string>("a", new Node<string>("bb", null));
        Node<object> no = new Node<object>(ns, null);
        Node<long> nl = new Node<long>(-1, new Node<long>(1L << 40, new Node<long>(3, null)));
        Node<double> nd = new Node<double>(0.5, null);
        Node<Counter> nc = new Node<Counter>(new Counter(), null);
        nc.Value.N = 7;
        Check.R(ns.Count() * 1000 + nl.Count() * 100 + nd.Count() * 10 + no.Count());
        Check.R(Sum(ns, s => s.Length));
        Check.R(Sum(nl, v => v));
        Check.R(nc.Value.N);
        Check.R(Node<string>.Created * 1000 + Node<long>.Created * 100 + Node<object>.Created * 10 + Node<int>.Created);
        Pair<int, string> p = new Pair<int, string>(5, "five");
        Pair<string, int> q = p.Swap();
        Check.R(q.First.Length * 10 + q.Second);
        Pair<double, Pair<long, byte>> nested = new Pair<double, Pair<long, byte>>(1.5, new Pair<long, byte>(-9, 200));
        Check.R(nested.Second.First * nested.Second.Second + (long)nested.First);
        Check.Section("generic methods");
        Check.R(Id(42));
        Check.R(Id(-5000000000L));
        Check.R(Id(2.5));
        Check.R(Id("str").Length);
        Check.R(Default<int>());
        Check.R(Default<double>());
        Check.R(Default<string>() == null);
        Check.R(Default<Counter>().N);
        Check.R(Kind(1) + Kind("x") + Kind<object>(null) + Kind(2.0) == "isno");
        Check.R(Depth<int>(3));
        Check.Section("constraints");
        Check.R(IsNull<string>(null));
        Check.R(IsNull("x"));
        Check.R(LegsOf(new Bird()));
        Check.R(LegsOf<Animal>(new Bird()));
        Check.R(Maybe(true, 3).HasValue);
        Check.R(Maybe(false, 3).HasValue);
        Check.R(Maybe(true, 2.5).Value);
        Check.Section("type tests");
        object o = nl;
        Check.R(o is Node<long>);
        Check.R(o is Node<int>);
        Check.R(o is Node<object>);
        object os = ns;
        Check.R(os is Node<string>);
        Check.R(os is Node<object>);
        Check.R(typeof(Node<long>) == nl.GetType());
        Check.R(typeof(Node<string>) == typeof(Node<object>));
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        2311L, 33L, 34084860460098L, 7L, 2310L, 45L,
        -1799L, 42L, -5000000000L, 4612811918334230528L, 3L, 0L,
        0L, 1L, 0L, 1L, 6L, 1L,
        0L, 2L, 2L, 1L, 0L, 4612811918334230528L,
        1L, 0L, 0L, 1L, 0L, 1L,
        0L,
    };
#endif
}
