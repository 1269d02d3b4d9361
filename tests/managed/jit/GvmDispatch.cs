// Generic virtual methods and variant interface calls. Their targets depend on the method
// instance the call site passes, so each call is resolved by the trampoline until a target
// has been seen often enough to become a case of the slot's thunk: every check runs in a loop
// well past that point, with several instances through one call site. Returns 100, or the
// number of the first wrong result.
using System;
using System.Collections.Generic;

class Base
{
    public virtual string Name<T>(T x) { return "B" + typeof(T).Name + x; }
    public virtual int Size<T>() { return 1; }
}

class Derived : Base
{
    public override string Name<T>(T x) { return "D" + typeof(T).Name + x; }
}

class Holder<U> : Base
{
    public override int Size<T>() { return typeof(T) == typeof(U) ? 2 : 3; }
}

interface IPick
{
    T First<T>(T a, T b);
    int Plain();
}

class PickFirst : IPick
{
    public T First<T>(T a, T b) { return a; }
    public int Plain() { return 1; }
}

class PickSecond : IPick
{
    public T First<T>(T a, T b) { return b; }
    public int Plain() { return 2; }
}

struct PickBoxed : IPick
{
    public int Id;
    public T First<T>(T a, T b) { return Id == 0 ? a : b; }
    public int Plain() { return 10 + Id; }
}

interface IProducer<out T> { T Make(); }
interface IConsumer<in T> { int Take(T x); }

class StringProducer : IProducer<string>
{
    public string Make() { return "made"; }
}

class ObjectConsumer : IConsumer<object>
{
    public int Take(object x) { return x is string ? 1 : 2; }
}

static class Program
{
    const int Rounds = 25;

    static int ClassMethods()
    {
        Base[] receivers = { new Base(), new Derived(), new Holder<int>(), new Holder<string>() };
        for (int i = 0; i < Rounds; i++) {
            foreach (Base b in receivers) {
                string p = b is Derived ? "D" : "B";
                if (b.Name<int>(i) != p + "Int32" + i) return 1;
                if (b.Name<string>("s") != p + "Strings") return 2;
                if (b.Name<double>(0.5) != p + "Double" + 0.5) return 3;
            }
            if (receivers[0].Size<int>() != 1 || receivers[1].Size<string>() != 1) return 4;
            if (receivers[2].Size<int>() != 2 || receivers[2].Size<string>() != 3) return 5;
            if (receivers[3].Size<string>() != 2 || receivers[3].Size<long>() != 3) return 6;
        }
        return 0;
    }

    static int InterfaceMethods()
    {
        IPick[] pickers = { new PickFirst(), new PickSecond(), new PickBoxed { Id = 0 }, new PickBoxed { Id = 1 } };
        for (int i = 0; i < Rounds; i++) {
            for (int k = 0; k < pickers.Length; k++) {
                IPick p = pickers[k];
                bool first = k == 0 || k == 2;
                if (p.First(1, 2) != (first ? 1 : 2)) return 11;
                if (p.First("a", "b") != (first ? "a" : "b")) return 12;
                if (p.First(1L << 40, 3L) != (first ? 1L << 40 : 3L)) return 13;
                if (p.Plain() != (k < 2 ? k + 1 : 10 + k - 2)) return 14;
            }
        }
        return 0;
    }

    static int VariantInterfaces()
    {
        IProducer<object> po = new StringProducer();
        IConsumer<string> cs = new ObjectConsumer();
        IEnumerable<object> seq = new List<string> { "x", "y" };
        for (int i = 0; i < Rounds; i++) {
            if ((string) po.Make() != "made") return 21;
            if (cs.Take("s") != 1) return 22;
            int n = 0;
            foreach (object o in seq)
                n += ((string) o).Length;
            if (n != 2) return 23;
        }
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = ClassMethods()) != 0) return r;
        if ((r = InterfaceMethods()) != 0) return r;
        if ((r = VariantInterfaces()) != 0) return r;
        return 100;
    }
}
