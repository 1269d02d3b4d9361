// Exception.StackTrace is built from the recorded frames when it is read: one line per frame,
// innermost first, each naming the running method (the instantiation, for shared generic code)
// and the frame's native offset, in step with what StackTrace (e) reports for the same frames.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Reflection;
using System.Runtime.CompilerServices;

class Failing<T> : IComparer<T>
{
    public int Compare (T a, T b) { throw new InvalidOperationException ("compare"); }
}

// The frames are the point: an optimised build would otherwise let the JIT inline them.
static class Deep
{
    [MethodImpl (MethodImplOptions.NoInlining)]
    public static void A (int n) { B (n); }
    [MethodImpl (MethodImplOptions.NoInlining)]
    static void B (int n) { C (n); }
    [MethodImpl (MethodImplOptions.NoInlining)]
    static void C (int n) { if (n > 0) throw new ArgumentException ("deep"); }
    [MethodImpl (MethodImplOptions.NoInlining)]
    public static int Recurse (int n) { if (n == 0) throw new InvalidOperationException ("bottom"); return Recurse (n - 1) + 1; }
    public static void Twice<T> (T x) { Once<T> (x); }
    static void Once<T> (T x) { throw new Exception (typeof (T).Name); }
}

class Program
{
    static int failures;
    // With the runtime's --debug the JIT keeps where each IL offset landed: frames know their IL
    // offsets and the text shows them.
    static bool debug;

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

    static string Hex5 (int v)
    {
        string s = "";
        do {
            s = "0123456789abcdef" [v & 15] + s;
            v >>= 4;
        } while (v != 0);
        while (s.Length < 5)
            s = "0" + s;
        return s;
    }

    static string[] Lines (string text)
    {
        if (text == null)
            return new string [0];
        List<string> l = new List<string> ();
        int start = 0;
        for (int i = 0; i < text.Length; i++)
            if (text [i] == '\n') {
                l.Add (text.Substring (start, i - start));
                start = i + 1;
            }
        if (start < text.Length)
            l.Add (text.Substring (start));
        return l.ToArray ();
    }

    // Every line of the text against the frame StackTrace (e) has at that index: "at " + the
    // declaring type, the method name after a dot, and the native offset as "<0x%05x>" at its end.
    static string Agree (Exception e)
    {
        string[] lines = Lines (e.StackTrace);
        StackTrace st = new StackTrace (e);
        if (lines.Length != st.FrameCount)
            return "lines " + lines.Length + " frames " + st.FrameCount;
        for (int i = 0; i < lines.Length; i++) {
            StackFrame f = st.GetFrame (i);
            Type t = f.GetMethod ().DeclaringType;
            string head = "at " + (t.Namespace == null ? "" : t.Namespace + ".") + t.Name;
            string name = "." + f.GetMethod ().Name;
            string tail = debug ? "<IL 0x" + Hex5 (f.GetILOffset ()) + ", 0x" + Hex5 (f.GetNativeOffset ()) + ">"
                                : "<0x" + Hex5 (f.GetNativeOffset ()) + ">";
            if (!lines [i].StartsWith (head) || lines [i].IndexOf (name) < 0 || !lines [i].EndsWith (tail))
                return "line " + i + " '" + lines [i] + "' wants '" + head + " ... " + name + " ... " + tail + "'";
        }
        return "ok " + lines.Length;
    }

    static string ILOffsets (Exception e)
    {
        StackTrace st = new StackTrace (e);
        string s = "";
        for (int i = 0; i < st.FrameCount - 1; i++)
            s += (i > 0 ? "," : "") + st.GetFrame (i).GetILOffset ();
        return s;
    }

    static int Here () { return new StackFrame (0).GetILOffset (); }

    static string Names (Exception e)
    {
        StackTrace st = new StackTrace (e);
        string s = "";
        for (int i = 0; i < st.FrameCount; i++)
            s += (i > 0 ? "," : "") + st.GetFrame (i).GetMethod ().Name;
        return s;
    }

    static string SortFrame<T> (List<T> list, string running)
    {
        try {
            list.Sort (new Failing<T> ());
        } catch (InvalidOperationException e) {
            StackFrame f = new StackTrace (e).GetFrame (1);
            string[] lines = Lines (e.StackTrace);
            return f.GetMethod ().Name + " " + (f.GetMethod ().DeclaringType == typeof (List<T>)) + " "
                + (lines.Length > 1 && lines [1].StartsWith ("at System.Collections.Generic." + running + ".Sort (")) + " " + Agree (e);
        }
        return "not thrown";
    }

    static int Main (string[] args)
    {
        debug = args.Length > 0 && args [0] == "debug";
        Exception fresh = new Exception ("never thrown");
        Check ("not thrown", fresh.StackTrace, null);
        Check ("not thrown, text", fresh.ToString (), "System.Exception: never thrown");

        Exception deep = null;
        try { Deep.A (1); } catch (ArgumentException e) { deep = e; }
        Check ("frames", Names (deep), "C,B,A,Main");
        Check ("text", Agree (deep), "ok 4");
        string[] lines = Lines (deep.StackTrace);
        Check ("first line", lines [0].StartsWith ("at Deep.C (int)"), true);
        // The throw in C, the calls in B and A; nothing known without --debug.
        // An unoptimised compile puts a nop before each statement, which moves every offset.
        bool nops = typeof (Program).GetMethod ("Here", BindingFlags.NonPublic | BindingFlags.Static)
            .GetMethodBody ().GetILAsByteArray () [0] == 0;
        Check ("IL offsets", ILOffsets (deep), !debug ? "0,0,0" : nops ? "19,2,2" : "14,1,1");
        Check ("IL offset of a frame", Here (), !debug ? 0 : nops ? 2 : 1);
        Check ("text each read", deep.StackTrace == deep.StackTrace, true);
        // Deeper than the frames a search keeps without allocating.
        try { Deep.Recurse (40); } catch (InvalidOperationException e) {
            StackTrace st = new StackTrace (e);
            Check ("40 deep", st.FrameCount + " " + st.GetFrame (0).GetMethod ().Name + " " + st.GetFrame (40).GetMethod ().Name
                + " " + st.GetFrame (41).GetMethod ().Name + " " + Agree (e), "42 Recurse Recurse Main ok 42");
        }
        Check ("in ToString", deep.ToString ().EndsWith (Environment.NewLine + deep.StackTrace), true);

        // Only the frames between the throw and the catch are recorded.
        try {
            try { Deep.A (1); } finally { }
        } catch (Exception e) {
            Check ("frames under finally", Names (e), "C,B,A,Main");
        }

        // An exception thrown again keeps the frames of its first trip.
        Exception again = null;
        try {
            try { Deep.A (1); } catch (ArgumentException e) { throw e; }
        } catch (ArgumentException e) {
            again = e;
        }
        Check ("thrown again", Names (again) + " " + Agree (again), "C,B,A,Main ok 4");

        // Shared code names the running instantiation: the library's List<T> over two reference
        // types, and a shared generic method.
        Check ("List<string>", SortFrame<string> (new List<string> (new string[] { "b", "a" }), "List`1<string>"), "Sort True True ok 3");
        Check ("List<object>", SortFrame<object> (new List<object> (new object[] { "b", "a" }), "List`1<object>"), "Sort True True ok 3");
        Check ("List<int>", SortFrame<int> (new List<int> (new int[] { 2, 1 }), "List`1<int>"), "Sort True True ok 3");
        Exception[] caught = { Catch<string> (), Catch<Program> () };
        string[] running = { "at Deep.Once<string> (string)", "at Deep.Once<Program> (Program)" };
        for (int i = 0; i < caught.Length; i++)
            Check ("generic method " + caught [i].Message, Agree (caught [i]) + " " + Lines (caught [i].StackTrace) [0].StartsWith (running [i]), "ok 3 True");

        Console.WriteLine (failures == 0 ? "all passed" : failures + " failed");
        return failures == 0 ? 100 : 1;
    }

    static Exception Catch<T> () where T : class
    {
        try { Deep.Twice<T> (null); } catch (Exception e) { return e; }
        return null;
    }
}
