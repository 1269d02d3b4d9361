// List and Dictionary with int, string and struct keys through growth, removal and enumeration.
// Returns 100, or the number of the first failed case.
using System;
using System.Collections.Generic;

struct Point : IEquatable<Point>
{
    public int X, Y;
    public Point(int x, int y) { X = x; Y = y; }
    public bool Equals(Point o) { return X == o.X && Y == o.Y; }
    public override bool Equals(object o) { return o is Point && Equals((Point)o); }
    public override int GetHashCode() { return X * 31 + Y; }
}

// Equal by its typed Equals only: the default comparer must use that one.
struct Typed : IEquatable<Typed>
{
    public int V;
    public bool Equals(Typed o) { return V == o.V; }
    public override bool Equals(object o) { return false; }
    public override int GetHashCode() { return V; }
}

class Named : IEquatable<Named>
{
    public string N;
    public bool Equals(Named o) { return o != null && N == o.N; }
    public override int GetHashCode() { return N.Length; }
}

enum Color { Red, Green }

// Every instance hashes alike: the dictionary must still tell keys apart by Equals.
struct Clash
{
    public int V;
    public override int GetHashCode() { return 7; }
}

static class Program
{
    static int ListOfInts()
    {
        var list = new List<int>();
        for (int i = 0; i < 1000; i++)
            list.Add(i);
        if (list.Count != 1000 || list[999] != 999) return 1;
        list.RemoveAt(0);
        if (list[0] != 1 || list.Count != 999) return 2;
        if (!list.Remove(500) || list.Remove(500)) return 3;
        list.Insert(0, -5);
        if (list[0] != -5 || list.IndexOf(999) != list.Count - 1) return 4;
        long sum = 0;
        foreach (int v in list)
            sum += v;
        if (sum != 499500 - 500 - 0 - 5) return 5;
        list.Sort();
        if (list[0] != -5 || list[1] != 1) return 6;
        list.Reverse();
        if (list[0] != 999) return 7;
        list.Clear();
        if (list.Count != 0) return 8;
        return 0;
    }

    static int ListOfStrings()
    {
        var list = new List<string>();
        string[] words = { "pear", "apple", "fig", null, "kiwi" };
        foreach (string w in words)
            list.Add(w);
        if (!list.Contains(null) || list.IndexOf("fig") != 2) return 11;
        list.Remove(null);
        list.Sort();
        string joined = String.Join(",", list.ToArray());
        if (joined != "apple,fig,kiwi,pear") return 12;
        bool threw = false;
        var e = list.GetEnumerator();
        e.MoveNext();
        list.Add("plum");
        try { e.MoveNext(); } catch (InvalidOperationException) { threw = true; }
        if (!threw) return 13;
        return 0;
    }

    static int DictionaryOfInts()
    {
        var d = new Dictionary<int, string>();
        for (int i = 0; i < 500; i++)
            d.Add(i, i.ToString());
        if (d.Count != 500 || d[499] != "499") return 21;
        for (int i = 0; i < 500; i += 2)
            if (!d.Remove(i)) return 22;
        if (d.Count != 250 || d.ContainsKey(10) || !d.ContainsKey(11)) return 23;
        // Free entries are reused.
        for (int i = 0; i < 500; i += 2)
            d[i] = "again";
        if (d.Count != 500 || d[0] != "again") return 24;
        int keys = 0;
        foreach (KeyValuePair<int, string> kv in d) {
            keys += kv.Key;
            if (kv.Value != (kv.Key % 2 == 0 ? "again" : kv.Key.ToString())) return 25;
        }
        if (keys != 124750) return 26;
        string s;
        if (d.TryGetValue(1000, out s) || s != null) return 27;
        return 0;
    }

    static int DictionaryOfStrings()
    {
        var d = new Dictionary<string, int>();
        string[] keys = { "one", "two", "three", "", "One" };
        for (int i = 0; i < keys.Length; i++)
            d[keys[i]] = i;
        if (d.Count != 5 || d["One"] != 4 || d["one"] != 0 || d[""] != 3) return 31;
        bool threw = false;
        try { d.Add("two", 9); } catch (ArgumentException) { threw = true; }
        if (!threw) return 32;
        threw = false;
        try { int x = d["four"]; } catch (KeyNotFoundException) { threw = true; }
        if (!threw) return 33;
        d.Clear();
        if (d.Count != 0 || d.ContainsKey("one")) return 34;
        return 0;
    }

    static int DictionaryOfStructs()
    {
        var d = new Dictionary<Point, int>();
        for (int x = 0; x < 20; x++)
            for (int y = 0; y < 20; y++)
                d[new Point(x, y)] = x * 100 + y;
        if (d.Count != 400 || d[new Point(7, 3)] != 703) return 41;
        var c = new Dictionary<Clash, int>();
        for (int i = 0; i < 50; i++)
            c[new Clash { V = i }] = i;
        if (c.Count != 50 || c[new Clash { V = 42 }] != 42) return 42;
        c.Remove(new Clash { V = 42 });
        if (c.ContainsKey(new Clash { V = 42 }) || c[new Clash { V = 41 }] != 41) return 43;
        return 0;
    }

    static int Comparers()
    {
        if (!EqualityComparer<string>.Default.Equals("a", "a")) return 51;
        if (EqualityComparer<int>.Default.Equals(1, 2)) return 52;
        if (Comparer<int>.Default.Compare(1, 2) >= 0) return 53;
        if (Comparer<string>.Default.Compare("b", "a") <= 0) return 54;
        if (Comparer<string>.Default.Compare(null, "a") >= 0) return 55;
        // Typed equality of value and reference types, nulls on either side, and types that
        // are not IEquatable of themselves.
        bool[] cases = {
            EqualityComparer<Typed>.Default.Equals(new Typed { V = 3 }, new Typed { V = 3 }),
            !EqualityComparer<Typed>.Default.Equals(new Typed { V = 3 }, new Typed { V = 4 }),
            EqualityComparer<Typed>.Default.GetHashCode(new Typed { V = 9 }) == 9,
            EqualityComparer<Named>.Default.Equals(new Named { N = "x" }, new Named { N = "x" }),
            EqualityComparer<Named>.Default.Equals(null, null),
            !EqualityComparer<Named>.Default.Equals(new Named { N = "x" }, null),
            !EqualityComparer<Named>.Default.Equals(null, new Named { N = "x" }),
            EqualityComparer<Named>.Default.GetHashCode(null) == 0,
            EqualityComparer<string>.Default.GetHashCode(null) == 0,
            EqualityComparer<int?>.Default.Equals(null, null),
            !EqualityComparer<int?>.Default.Equals(5, null),
            EqualityComparer<int?>.Default.Equals(5, 5),
            EqualityComparer<Color>.Default.Equals(Color.Green, Color.Green),
            !EqualityComparer<Color>.Default.Equals(Color.Red, Color.Green),
            EqualityComparer<long>.Default.Equals(1L << 40, 1L << 40),
            !EqualityComparer<double>.Default.Equals(0.5, 1.5),
            object.ReferenceEquals(EqualityComparer<Typed>.Default, EqualityComparer<Typed>.Default),
        };
        for (int i = 0; i < cases.Length; i++)
            if (!cases[i]) return 60 + i;
        var d = new Dictionary<Typed, int>();
        for (int i = 0; i < 100; i++)
            d[new Typed { V = i }] = i;
        d[new Typed { V = 5 }] = 500;
        if (d.Count != 100 || d[new Typed { V = 5 }] != 500 || !d.Remove(new Typed { V = 6 }) || d.ContainsKey(new Typed { V = 6 }))
            return 80;
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = ListOfInts()) != 0) return r;
        if ((r = ListOfStrings()) != 0) return r;
        if ((r = DictionaryOfInts()) != 0) return r;
        if ((r = DictionaryOfStrings()) != 0) return r;
        if ((r = DictionaryOfStructs()) != 0) return r;
        if ((r = Comparers()) != 0) return r;
        return 100;
    }
}
