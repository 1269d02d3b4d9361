// The sample app: a hello world through our core library, then a little work that uses classes,
// virtual calls, arrays, strings and exceptions.
using System;

abstract class Shape
{
    public abstract int Area();
    public abstract string Name { get; }
}

class Rect : Shape
{
    readonly int w, h;
    public Rect(int w, int h) { this.w = w; this.h = h; }
    public override int Area() { return w * h; }
    public override string Name { get { return "rect"; } }
}

class Square : Rect
{
    public Square(int side) : base(side, side) { }
    public override string Name { get { return "square"; } }
}

static class Program
{
    static int Main(string[] args)
    {
        Console.WriteLine("Hello, world!");
        Shape[] shapes = { new Rect(3, 4), new Square(5), new Rect(2, 7) };
        int total = 0;
        foreach (Shape s in shapes) {
            Console.WriteLine(s.Name + " " + s.Area());
            total += s.Area();
        }
        Console.WriteLine("total " + total);
        try {
            Console.WriteLine(shapes[args.Length + 3].Name);
        } catch (IndexOutOfRangeException) {
            Console.WriteLine("caught the out-of-range index");
        }
        return 0;
    }
}
