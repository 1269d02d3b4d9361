// Compiled by the C# compiler against a saved library and run by a fresh runtime: every kind of
// member the library defines is used through ordinary references.
using System;
using Saved;

static class UseLib
{
    static void OnChanged(object sender, EventArgs e)
    {
    }

    static int Main()
    {
        var sq = new Square(3);
        Console.WriteLine(Tools.Describe(sq));
        IShape shape = sq;
        Console.WriteLine("area " + shape.Area() + " name " + shape.Name);
        sq.Side = 5;
        Console.WriteLine("side " + sq.Side + " field " + sq.side + " scale " + sq.Scale(3));
        Console.WriteLine("sum " + Tools.Sum(new int[] { 1, 2, 3, 4 }));
        int a = Tools.Guard(5), b = Tools.Guard(0);
        Console.WriteLine("guard " + a + " " + b + " calls " + Tools.calls);
        Console.WriteLine("sides " + Square.Sides + " label " + Square.Label);
        sq.Changed += OnChanged;
        sq.Changed -= OnChanged;
        Console.WriteLine("corner " + new Square.Corner().x + " color " + (int) Color.Green);
        var tb = new TB<string>("hi");
        tb.Set(tb.Get() + "!");
        Console.WriteLine("tb " + tb.value + " " + tb.Get().Length);
        string[] p = Gen.Pair("a", "b");
        int[] q = Gen.Pair<int>(3, 4);
        Console.WriteLine("pair " + p[0] + p[1] + " " + (q[0] + q[1]) + " " + q.GetType().Name);
        Console.WriteLine("nameof " + Gen.NameOf(sq) + " usetb " + Gen.UseTB(5));
        var h = new Holder<string, Square>();
        h.key = "k";
        h.shape = sq;
        Console.WriteLine("holder " + h.key + " " + h.shape.Area());
        return 0;
    }
}
