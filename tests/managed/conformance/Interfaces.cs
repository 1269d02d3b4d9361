// Interface calls: a class with more interface methods than the interface method table has
// slots (so that slots collide), explicit and implicit implementations, an interface implemented
// again by a subclass, generic interfaces over reference and value types, and generic virtual
// methods.
using System;

interface IMany
{
    int M0(int x);
    int M1(int x);
    int M2(int x);
    int M3(int x);
    int M4(int x);
    int M5(int x);
    int M6(int x);
    int M7(int x);
    int M8(int x);
    int M9(int x);
    int M10(int x);
    int M11(int x);
    int M12(int x);
    int M13(int x);
    int M14(int x);
    int M15(int x);
    int M16(int x);
    int M17(int x);
    int M18(int x);
    int M19(int x);
    int M20(int x);
    int M21(int x);
    int M22(int x);
    int M23(int x);
    int M24(int x);
}

interface IShape { int Area(); }
interface INamed { string Name { get; } }
interface IBox<T> { T Get(); void Set(T v); }

class Implicit : IMany
{
    public int k = 3;
    public int M0(int x) { return x * 1 + k; }
    public int M1(int x) { return x * 2 + k; }
    public int M2(int x) { return x * 3 + k; }
    public int M3(int x) { return x * 4 + k; }
    public int M4(int x) { return x * 5 + k; }
    public int M5(int x) { return x * 6 + k; }
    public int M6(int x) { return x * 7 + k; }
    public int M7(int x) { return x * 8 + k; }
    public int M8(int x) { return x * 9 + k; }
    public int M9(int x) { return x * 10 + k; }
    public int M10(int x) { return x * 11 + k; }
    public int M11(int x) { return x * 12 + k; }
    public int M12(int x) { return x * 13 + k; }
    public int M13(int x) { return x * 14 + k; }
    public int M14(int x) { return x * 15 + k; }
    public int M15(int x) { return x * 16 + k; }
    public int M16(int x) { return x * 17 + k; }
    public int M17(int x) { return x * 18 + k; }
    public int M18(int x) { return x * 19 + k; }
    public int M19(int x) { return x * 20 + k; }
    public int M20(int x) { return x * 21 + k; }
    public int M21(int x) { return x * 22 + k; }
    public int M22(int x) { return x * 23 + k; }
    public int M23(int x) { return x * 24 + k; }
    public int M24(int x) { return x * 25 + k; }
}

class Explicit : IMany
{
    int IMany.M0(int x) { return x - 0; }
    int IMany.M1(int x) { return x - 1; }
    int IMany.M2(int x) { return x - 2; }
    int IMany.M3(int x) { return x - 3; }
    int IMany.M4(int x) { return x - 4; }
    int IMany.M5(int x) { return x - 5; }
    int IMany.M6(int x) { return x - 6; }
    int IMany.M7(int x) { return x - 7; }
    int IMany.M8(int x) { return x - 8; }
    int IMany.M9(int x) { return x - 9; }
    int IMany.M10(int x) { return x - 10; }
    int IMany.M11(int x) { return x - 11; }
    int IMany.M12(int x) { return x - 12; }
    int IMany.M13(int x) { return x - 13; }
    int IMany.M14(int x) { return x - 14; }
    int IMany.M15(int x) { return x - 15; }
    int IMany.M16(int x) { return x - 16; }
    int IMany.M17(int x) { return x - 17; }
    int IMany.M18(int x) { return x - 18; }
    int IMany.M19(int x) { return x - 19; }
    int IMany.M20(int x) { return x - 20; }
    int IMany.M21(int x) { return x - 21; }
    int IMany.M22(int x) { return x - 22; }
    int IMany.M23(int x) { return x - 23; }
    int IMany.M24(int x) { return x - 24; }
}

class Base : IShape, INamed
{
    public virtual int Area() { return 1; }
    public string Name { get { return "base"; } }
}

class Derived : Base, IShape
{
    int IShape.Area() { return 2; }
    public override int Area() { return 3; }
}

class Box<T> : IBox<T>
{
    T value;
    public T Get() { return value; }
    public void Set(T v) { value = v; }
}

class Visitor
{
    public virtual string Visit<T>(T x) { return "v" + x.ToString(); }
}

class LoudVisitor : Visitor
{
    public override string Visit<T>(T x) { return "L" + base.Visit<T>(x); }
}

static class Interfaces
{
    static int All(IMany m, int i)
    {
        int s = 0;
        s = s * 31 + m.M0(i); s = s * 31 + m.M1(i); s = s * 31 + m.M2(i); s = s * 31 + m.M3(i); s = s * 31 + m.M4(i); s = s * 31 + m.M5(i); s = s * 31 + m.M6(i); s = s * 31 + m.M7(i); s = s * 31 + m.M8(i); s = s * 31 + m.M9(i); s = s * 31 + m.M10(i); s = s * 31 + m.M11(i); s = s * 31 + m.M12(i); s = s * 31 + m.M13(i); s = s * 31 + m.M14(i); s = s * 31 + m.M15(i); s = s * 31 + m.M16(i); s = s * 31 + m.M17(i); s = s * 31 + m.M18(i); s = s * 31 + m.M19(i); s = s * 31 + m.M20(i); s = s * 31 + m.M21(i); s = s * 31 + m.M22(i); s = s * 31 + m.M23(i); s = s * 31 + m.M24(i);
        return s;
    }

    static int Main()
    {
        Check.Section("many methods");
        IMany[] ms = { new Implicit(), new Explicit() };
        foreach (IMany m in ms)
            for (int i = 0; i < 3; i++)
                Check.R(All(m, i));
        Check.Section("reimplementation");
        IShape[] shapes = { new Base(), new Derived() };
        foreach (IShape s in shapes) {
            Check.R(s.Area());
            Check.R(((Base)s).Area());
            Check.R(((INamed)s).Name.Length);
        }
        Check.Section("generic interfaces");
        IBox<string> bs = new Box<string>();
        bs.Set("seven");
        Check.R(bs.Get().Length);
        IBox<long> bl = new Box<long>();
        bl.Set(-5000000000);
        Check.R(bl.Get());
        IBox<double> bd = new Box<double>();
        bd.Set(2.5);
        Check.R(bd.Get());
        object o = bl;
        Check.R(o is IBox<long>);
        Check.R(o is IBox<int>);
        Check.Section("generic virtual methods");
        Visitor[] vs = { new Visitor(), new LoudVisitor() };
        foreach (Visitor v in vs) {
            Check.R(v.Visit(42).Length);
            Check.R(v.Visit("abc").Length);
            Check.R(v.Visit(3000000000L).Length);
        }
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        -426394749L, -1575423088L, 1570515869L, 1006896756L, 864765173L, 722633590L,
        1L, 1L, 4L, 2L, 3L, 4L,
        5L, -5000000000L, 4612811918334230528L, 1L, 0L, 3L,
        4L, 11L, 4L, 5L, 12L,
    };
#endif
}
