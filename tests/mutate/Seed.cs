// A seed for the mutation campaign: a little of most kinds of metadata (classes, structs,
// interfaces, generics, fields, properties, events, statics, string literals, arrays, exceptions,
// delegates) in a program that ends quickly. Main returns 100 when every check holds.
using System;
using System.Collections.Generic;

interface IShape { int Area(); string Name { get; } }

struct Point
{
    public int X, Y;
    public Point(int x, int y) { X = x; Y = y; }
    public int Dot(Point o) { return X * o.X + Y * o.Y; }
}

abstract class Shape : IShape
{
    public static int Made;
    protected Shape() { Made++; }
    public abstract int Area();
    public virtual string Name { get { return "shape"; } }
}

sealed class Rect : Shape
{
    readonly int w, h;
    public Rect(int w, int h) { this.w = w; this.h = h; }
    public override int Area() { return w * h; }
    public override string Name { get { return "rect"; } }
}

sealed class Square : Shape
{
    public int Side;
    public override int Area() { return Side * Side; }
}

class Box<T>
{
    T value;
    public event EventHandler Changed;
    public T Value {
        get { return value; }
        set { this.value = value; if (Changed != null) Changed(this, EventArgs.Empty); }
    }
}

static class Seed
{
    static readonly int[] Primes = { 2, 3, 5, 7, 11, 13 };
    const string Greeting = "seed program";

    static T Max<T>(T a, T b) where T : IComparable<T> { return a.CompareTo(b) >= 0 ? a : b; }

    static int Sum(IEnumerable<int> xs)
    {
        int s = 0;
        foreach (int x in xs)
            s += x;
        return s;
    }

    static int Divide(int a, int b)
    {
        try {
            return a / b;
        } catch (DivideByZeroException) {
            return -1;
        } finally {
            Shape.Made += 0;
        }
    }

    static int Main()
    {
        var shapes = new List<IShape> { new Rect(3, 4), new Square { Side = 5 } };
        int area = 0;
        foreach (IShape s in shapes)
            area += s.Area();
        if (area != 37) return 1;
        if (shapes[0].Name + shapes[1].Name != "rectshape") return 2;
        if (new Point(1, 2).Dot(new Point(3, 4)) != 11) return 3;
        if (Sum(Primes) != 41) return 4;
        if (Max(3, 9) != 9 || Max("a", "b") != "b") return 5;
        var box = new Box<string>();
        int changes = 0;
        box.Changed += delegate { changes++; };
        box.Value = Greeting;
        box.Value = box.Value.ToUpper();
        if (changes != 2 || box.Value != "SEED PROGRAM") return 6;
        if (Divide(7, 0) != -1 || Divide(9, 3) != 3) return 7;
        var d = new Dictionary<string, int>();
        foreach (string w in "a b c a b a".Split(' '))
            d[w] = d.ContainsKey(w) ? d[w] + 1 : 1;
        if (d["a"] != 3 || d.Count != 3) return 8;
        Func<int, int> twice = x => x * 2;
        if (twice(21) != 42) return 9;
        if (Shape.Made != 2) return 10;
        Console.WriteLine(Greeting + " done");
        return 100;
    }
}
