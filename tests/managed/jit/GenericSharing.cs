// Generic code over reference types runs one shared body per method; value-type instantiations
// get their own. Every case prints what it saw, so a run with sharing off must print the same.
using System;
using System.Collections.Generic;
using System.Diagnostics;

class Box<T>
{
    public T Value;
    public static int Count;
    public static T Last;
    public Box (T v) { Value = v; Count++; Last = v; }
    public T Get () { return Value; }
    public Type Arg () { return typeof (T); }
    public T[] Pair (T other) { return new T[] { Value, other }; }
    public bool Holds (object o) { return o is T; }
    public T Cast (object o) { return (T) o; }
    public static Box<T> Make (T v) { return new Box<T> (v); }
    public List<T> AsList () { List<T> l = new List<T> (); l.Add (Value); return l; }
    public static string Describe () { return typeof (T).Name + ":" + Count; }
    public static void Fail (int depth)
    {
        if (depth == 0)
            throw new Failure<T> (default (T));
        Fail (depth - 1);
    }
    // The running frame as the stack sees it, from an instance method and a static one.
    public string Here () { return Where (new StackTrace ().GetFrame (0)); }
    public static string HereStatic () { return Where (new StackTrace ().GetFrame (0)); }
    public static string Where (StackFrame f) { return f.GetMethod ().Name + "@" + f.GetMethod ().DeclaringType; }
}

class Derived<T> : Box<T>
{
    public Derived (T v) : base (v) {}
    public string Both () { return typeof (T).Name + "/" + Arg ().Name; }
}

class Plain : Box<string>
{
    public Plain () : base ("plain") {}
}

struct Cell<T>
{
    public T Value;
    public static int Made;
    public Cell (T v) { Value = v; Made++; }
    public string Show () { return typeof (T).Name + "#" + Value; }
    public override string ToString () { return "Cell<" + typeof (T).Name + ">"; }
}

interface IShow { string Show (); }
struct Shown<T> : IShow
{
    public T Value;
    public string Show () { return typeof (T).Name + ":" + Value; }
}

class Maker<T> where T : new ()
{
    public T Make () { return new T (); }
}

class Item
{
    public static int Made;
    public string Tag = "item";
    public Item () { Made++; }
}

class Other : Item
{
    public Other () { Tag = "other"; }
}

interface IProducer<out T> { T Produce (); }
class StringProducer : IProducer<string> { public string Produce () { return "produced"; } }

interface IVisitor { string Visit<T> (T value); }
class NameVisitor : IVisitor
{
    public virtual string Visit<T> (T value) { return typeof (T).Name + "=" + value; }
}
class LoudVisitor : NameVisitor
{
    public override string Visit<T> (T value) { return "!" + base.Visit<T> (value); }
}

class Failure<T> : Exception
{
    public T Payload;
    public Failure (T p) : base ("failure") { Payload = p; }
}

static class G
{
    public static T Id<T> (T x) { return x; }
    public static string Name<T> () { return typeof (T).Name; }
    public static T[] Make<T> (int n) { return new T[n]; }
    public static int CountOf<T> (object[] items) { int n = 0; foreach (object o in items) if (o is T) n++; return n; }
    public static string Nested<T> (T x) { return Name<List<T>> () + "|" + Id<T> (x); }
    public static T Default<T> () { return default (T); }
    // generic virtual calls made from shared code: the method instance comes from the context
    public static string VisitBoth<T> (IVisitor v, NameVisitor n, T x) { return v.Visit<T> (x) + "," + n.Visit<T[]> (null); }
    public static T Produce<T> (IProducer<T> p) { return p.Produce (); }
    // delegates made in shared code over shared methods, static and instance, and a lambda
    public static string Delegates<T> (T x) where T : class
    {
        Func<T, T> id = Id<T>;
        Func<string> describe = Box<T>.Describe;
        Func<T> get = new Box<T> (x).Get;
        Func<T, string> lambda = v => typeof (T).Name + "/" + v;
        return (id (x) == x) + " " + describe () + " " + (get () == x) + " " + lambda (x);
    }
    public static string Throw<T> (T payload)
    {
        try {
            Thrower<T> (payload, 3);
        } catch (Failure<T> f) {
            return "caught " + typeof (T).Name + " " + f.Payload;
        }
        return "not caught";
    }
    static void Thrower<T> (T payload, int depth)
    {
        if (depth == 0)
            throw new Failure<T> (payload);
        Thrower<T> (payload, depth - 1);
    }
    public static string CatchT<T> () where T : Exception
    {
        try {
            throw new InvalidOperationException ("io");
        } catch (T e) {
            return "caught as " + typeof (T).Name + ": " + e.Message;
        } catch (Exception) {
            return "fell through for " + typeof (T).Name;
        }
    }
    // Type literals in shared code: a named type or an open definition, and types over T.
    public static string Literals<T> ()
    {
        return typeof (string).Name + "," + typeof (List<>).Name + "," + typeof (Box<>).IsGenericTypeDefinition + ","
            + (typeof (List<T>) == new List<T> ().GetType ()) + "," + (typeof (Box<T>) == typeof (Box<string>));
    }
    // Typed references over T: the type comes from the context; the value reads back as T only.
    public static string Refs<T> (T x)
    {
        TypedReference r = __makeref (x);
        string s = __reftype (r).Name + "=" + __refvalue (r, T);
        try {
            s += "," + __refvalue (r, string);
        } catch (InvalidCastException) {
            s += ",InvalidCastException";
        }
        return s;
    }
    // The frames an exception passed on its way out of shared code.
    public static string Trace<T> ()
    {
        try {
            Box<T>.Fail (1);
        } catch (Exception e) {
            StackTrace st = new StackTrace (e);
            string s = st.FrameCount + ":";
            for (int i = 0; i < st.FrameCount; i++)
                s += Box<T>.Where (st.GetFrame (i)) + ";";
            return s;
        }
        return "no trace";
    }
}

class Program
{
    static int failures;

    static void Check (string what, object got, object want)
    {
        string g = got == null ? "null" : got.ToString ();
        string w = want == null ? "null" : want.ToString ();
        Console.WriteLine (what + ": " + g);
        if (g != w) {
            Console.WriteLine ("  FAILED, expected " + w);
            failures++;
        }
    }

    // Five frames deep, skipping two: the third and those above it.
    static string F1 () { return F2 (); }
    static string F2 () { return F3 (); }
    static string F3 () { return F4 (); }
    static string F4 () { return F5 (); }
    static string F5 ()
    {
        StackTrace st = new StackTrace (2);
        string s = "";
        for (int i = 0; i < st.FrameCount && i < 4; i++)
            s += (i > 0 ? "," : "") + st.GetFrame (i).GetMethod ().Name;
        return s;
    }

    static int Main ()
    {
        // classes over several reference types, and a value type
        Box<string> bs = new Box<string> ("s");
        Box<object> bo = new Box<object> (bs);
        Box<Item> bi = Box<Item>.Make (new Item ());
        Box<int> b7 = new Box<int> (7);
        Check ("get string", bs.Get (), "s");
        Check ("get object", bo.Get () == bs, true);
        Check ("get item", bi.Get ().Tag, "item");
        Check ("get int", b7.Get (), 7);
        Check ("typeof T", bs.Arg ().Name + "," + bo.Arg ().Name + "," + bi.Arg ().Name + "," + b7.Arg ().Name,
               "String,Object,Item,Int32");
        Check ("array of T", bs.Pair ("t").GetType ().Name + "," + bi.Pair (null).GetType ().Name, "String[],Item[]");
        Check ("is T", bs.Holds ("x") + "," + bs.Holds (bo) + "," + bi.Holds (new Other ()) + "," + bo.Holds (3),
               "True,False,True,True");
        Check ("cast to T", bi.Cast (new Other ()).Tag, "other");
        string cast = "none";
        try { bs.Cast (bo); } catch (InvalidCastException) { cast = "InvalidCastException"; }
        Check ("bad cast to T", cast, "InvalidCastException");
        Check ("list of T", bs.AsList ().GetType ().Name + " " + bi.AsList () [0].Tag, "List`1 item");

        // static fields stay per instantiation
        new Box<string> ("s2");
        Check ("statics", Box<string>.Count + "," + Box<object>.Count + "," + Box<Item>.Count + "," + Box<int>.Count,
               "2,1,1,1");
        Check ("static of T", Box<string>.Last + "," + (Box<object>.Last == bs), "s2,True");
        Check ("static method", Box<string>.Describe () + " " + Box<Item>.Describe (), "String:2 Item:1");

        // subclasses reach the parent's shared code through their own contexts
        Derived<string> ds = new Derived<string> ("d");
        Derived<Item> di = new Derived<Item> (new Other ());
        Check ("derived", ds.Both () + " " + di.Both () + " " + ds.Get () + " " + di.Get ().Tag,
               "String/String Item/Item d other");
        Plain p = new Plain ();
        Check ("plain subclass", p.Arg ().Name + " " + p.Get () + " " + p.Pair ("q") [1], "String plain q");
        Check ("statics after subclasses", Box<string>.Count + "," + Box<Item>.Count, "4,2");

        // value types instantiated over reference types share code too, with their class passed in
        Cell<string> cs = new Cell<string> ("c");
        Cell<Item> ci = new Cell<Item> (null);
        object boxed = cs;
        IShow shown = new Shown<string> ();
        Check ("struct of reference", cs.Show () + " " + ci.Show () + " " + boxed.ToString () + " " + Cell<string>.Made + " " + shown.Show (),
               "String#c Item# Cell<String> 1 String:");

        // new T ()
        Item.Made = 0;
        Check ("new T", new Maker<Item> ().Make ().Tag + " " + new Maker<Other> ().Make ().Tag + " " + Item.Made,
               "item other 2");
        Check ("new T value", new Maker<int> ().Make (), 0);

        // generic methods
        Check ("id", G.Id<string> ("a") + G.Id<object> ("b") + G.Id<int> (3), "ab3");
        Check ("method typeof", G.Name<string> () + "," + G.Name<Item> () + "," + G.Name<long> (), "String,Item,Int64");
        Check ("method array", G.Make<string> (2).Length + G.Make<Item> (3).GetType ().Name, "2Item[]");
        object[] mix = new object[] { "a", new Item (), new Other (), 4, "b" };
        Check ("count of T", G.CountOf<string> (mix) + "," + G.CountOf<Item> (mix) + "," + G.CountOf<Other> (mix) + "," + G.CountOf<int> (mix),
               "2,2,1,1");
        Check ("nested instantiation", G.Nested<string> ("x") + " " + G.Nested<Item> (null), "List`1|x List`1|");
        Func<string> sd = Box<string>.Describe;
        Func<Item, Item> iid = G.Id<Item>;
        Check ("delegates", sd () + " " + (iid (null) == null) + " " + G.Delegates<string> ("w") + " " + G.Delegates<Item> (null),
               "String:4 True True String:5 True String/w True Item:3 True Item/");
        Check ("default", (G.Default<string> () == null) + "," + G.Default<int> (), "True,0");

        // generic virtual methods and variant interfaces
        IVisitor v = new LoudVisitor ();
        NameVisitor nv = new NameVisitor ();
        Check ("generic virtual", v.Visit<string> ("s") + " " + v.Visit<Item> (null) + " " + nv.Visit<object> ("o") + " " + v.Visit<int> (5),
               "!String=s !Item= Object=o !Int32=5");
        Check ("generic virtual from shared code", G.VisitBoth<string> (v, nv, "a") + " " + G.VisitBoth<Item> (nv, new LoudVisitor (), null),
               "!String=a,String[]= Item=,!Item[]=");
        IProducer<object> po = new StringProducer ();
        Check ("variant interface from shared code", G.Produce<object> (po) + " " + G.Produce<string> (new StringProducer ()), "produced produced");
        Check ("variant interface", po.Produce (), "produced");
        IEnumerable<object> seq = new List<string> (new string[] { "x", "y" });
        string joined = "";
        foreach (object o in seq) joined += o;
        Check ("variant enumerable", joined, "xy");

        Check ("type literals", G.Literals<string> () + " " + G.Literals<Item> (), "String,List`1,True,True,True String,List`1,True,True,False");
        Check ("typed references", G.Refs<string> ("s") + " " + G.Refs<object> ("o") + " " + G.Refs<int> (4),
               "String=s,s Object=o,InvalidCastException Int32=4,InvalidCastException");

        // exceptions through shared frames
        Check ("throw through shared frames", G.Throw<string> ("p") + "; " + G.Throw<Item> (null) + "; " + G.Throw<int> (9),
               "caught String p; caught Item ; caught Int32 9");
        Check ("catch T", G.CatchT<InvalidOperationException> () + "; " + G.CatchT<ArgumentException> (),
               "caught as InvalidOperationException: io; fell through for ArgumentException");

        // stack frames name the running instantiation
        Check ("trace string", G.Trace<string> (), "3:Fail@Box`1[System.String];Fail@Box`1[System.String];Trace@G;");
        Check ("trace item", G.Trace<Item> (), "3:Fail@Box`1[Item];Fail@Box`1[Item];Trace@G;");
        Check ("trace int", G.Trace<int> (), "3:Fail@Box`1[System.Int32];Fail@Box`1[System.Int32];Trace@G;");
        Check ("frame", bs.Here () + " " + bi.Here () + " " + Box<object>.HereStatic () + " " + b7.Here (),
               "Here@Box`1[System.String] Here@Box`1[Item] HereStatic@Box`1[System.Object] Here@Box`1[System.Int32]");
        Check ("skipped frames", F1 (), "F3,F2,F1,Main");

        // library collections over reference types
        Dictionary<string, Item> d = new Dictionary<string, Item> ();
        d ["k"] = new Other ();
        List<object> lo = new List<object> ();
        lo.Add ("z"); lo.Add (d ["k"]);
        Check ("collections", d ["k"].Tag + " " + lo.Count + " " + lo.IndexOf ("z") + " " + lo.Contains (d ["k"]), "other 2 0 True");

        Console.WriteLine (failures == 0 ? "all passed" : failures + " failed");
        return failures == 0 ? 100 : 1;
    }
}
