// `new T()` for value types, nullable values and classes with and without a parameterless
// constructor. Returns 100, or the number of the first failed case.
using System;

struct Cell { public int V; }

class Made
{
    public static int Count;
    public int Id;
    public Made() { Id = ++Count; }
}

class Plain
{
    public int V = 7;
}

static class Program
{
    static T Make<T>() where T : new()
    {
        return new T();
    }

    static int Main()
    {
        if (Make<int>() != 0 || Make<Cell>().V != 0 || Make<double>() != 0.0) return 1;
        if (Make<int?>().HasValue) return 2;
        Made a = Make<Made>();
        Made b = Make<Made>();
        if (a.Id != 1 || b.Id != 2 || Made.Count != 2 || ReferenceEquals(a, b)) return 3;
        // Field initialisers run in the constructor.
        if (Make<Plain>().V != 7) return 4;
        if (Activator.CreateInstance<Made>().Id != 3) return 5;
        return 100;
    }
}
