// The binding's managed parts without the Objective-C runtime: encodings and trampoline choice
// from managed signatures, Initialize over a record made here, the callbacks it writes, and block
// proxies over a literal made here. Prints every failure; exits with 100 when all pass.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

public struct Point { public float X, Y; }
public struct Size { public float W, H; }
public struct Rect { public Point Origin; public Size Size; }
public struct Pair { public int A; public double B; }
public enum Wide : long { One = 1 }
public enum Small : byte { One = 1 }
public delegate void Callback(int x);
public delegate void Unsupported(double x);

[Register("UnitsSample")]
public class Sample : NSObject
{
    [Export("initWithValue:")] public Sample(int v) { }
    [Export("v")] public void V() { }
    [Export("i:")] public int I(int a) { return a; }
    [Export("u:")] public uint U(uint a) { return a; }
    [Export("q:")] public long Q(long a) { return a; }
    [Export("uq:")] public ulong UQ(ulong a) { return a; }
    [Export("f:")] public float F(float a) { return a; }
    [Export("d:")] public double D(double a) { return a; }
    [Export("b:")] public bool B(bool a) { return a; }
    [Export("c:")] public sbyte C(sbyte a) { return a; }
    [Export("s:")] public short S(short a) { return a; }
    [Export("p:")] public IntPtr P(IntPtr a) { return a; }
    [Export("o:s:")] public NSObject O(NSObject a, string s) { return a; }
    [Export("k:")] public Class K(Class a) { return a; }
    [Export("sel:")] public Selector Sel(Selector a) { return a; }
    [Export("out:ref:")] public void Out(out NSObject a, ref NSObject b) { a = null; }
    [Export("refint:")] public void RefInt(ref int a) { }
    [Export("del:")] public void Del(Callback a) { }
    [Export("un:")] public void Un(Unsupported a) { }
    [Export("pt:")] public Point Pt(Point a) { return a; }
    [Export("rect")] public Rect R() { return default(Rect); }
    [Export("pair")] public Pair Pr() { return default(Pair); }
    [Export("wide:")] public Wide W(Small a) { return Wide.One; }
    [Export("sv")] public static void SV() { }
    [Export("so")] public static NSObject SO() { return null; }
    [Export("sf")] public static float SF() { return 0; }
    [Export("sd")] public static double SD() { return 0; }
    [Export("sq")] public static long SQ() { return 0; }
    [Export("spt")] public static Point SPt() { return default(Point); }
}

public static class Program
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL " + what);
        }
    }

    static readonly Type Registrar = typeof(Runtime).Assembly.GetType("Tovik.ObjCRuntime.Registrar");
    const BindingFlags Statics = BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic;

    static object Call(Type t, string name, params object[] args)
    {
        return t.GetMethod(name, Statics).Invoke(null, args);
    }

    static MethodBase Member(string name)
    {
        if (name == ".ctor")
            return typeof(Sample).GetConstructors()[0];
        return typeof(Sample).GetMethod(name, Statics | BindingFlags.Instance);
    }

    // Method, encoding, trampoline (index into the options record's table).
    static readonly object[][] Encodings = {
        new object[] { ".ctor", "@@:i", 8 },
        new object[] { "V", "v@:", 0 },
        new object[] { "I", "i@:i", 0 },
        new object[] { "U", "I@:I", 0 },
        new object[] { "Q", "q@:q", 14 },
        new object[] { "UQ", "Q@:Q", 14 },
        new object[] { "F", "f@:f", 2 },
        new object[] { "D", "d@:d", 3 },
        new object[] { "B", "B@:B", 0 },
        new object[] { "C", "c@:c", 0 },
        new object[] { "S", "s@:s", 0 },
        new object[] { "P", "^v@:^v", 0 },
        new object[] { "O", "@@:@@", 0 },
        new object[] { "K", "#@:#", 0 },
        new object[] { "Sel", ":@::", 0 },
        new object[] { "Out", "v@:^@^@", 0 },
        new object[] { "RefInt", "v@:^i", 0 },
        new object[] { "Del", "v@:^?", 0 },
        new object[] { "Pt", "{Point=ff}@:{Point=ff}", 9 },
        new object[] { "R", "{Rect={Point=ff}{Size=ff}}@:", 9 },
        new object[] { "Pr", "{Pair=id}@:", 9 },
        new object[] { "W", "q@:C", 14 },
        new object[] { "SV", "v@:", 7 },
        new object[] { "SO", "@@:", 7 },
        new object[] { "SF", "f@:", 10 },
        new object[] { "SD", "d@:", 11 },
        new object[] { "SQ", "q@:", 15 },
        new object[] { "SPt", "{Point=ff}@:", 13 },
    };

    static void CheckEncodings()
    {
        foreach (object[] row in Encodings) {
            MethodBase m = Member((string)row[0]);
            string enc = (string)Call(Registrar, "Encoding", m);
            int tramp = (int)Call(Registrar, "TrampolineFor", m);
            Check(enc == (string)row[1], row[0] + ": encoding " + enc + ", expected " + row[1]);
            Check(tramp == (int)row[2], row[0] + ": trampoline " + tramp + ", expected " + row[2]);
        }
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr PtrToPtr(IntPtr a);

    static int Word(byte[] b, int at)
    {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24;
    }

    // Callback index of the record: the pointer leads back to the binding's own delegate, which
    // is called as itself (a call from C is the launcher's part).
    static object Fire(IntPtr record, int index, params object[] args)
    {
        Delegate d = Marshal.GetDelegateForFunctionPointer(Marshal.ReadIntPtr(record, 4 + 4 * index), typeof(PtrToPtr));
        return d.GetType().GetMethod("Invoke").Invoke(d, args);
    }

    // Initialize over a record of made-up values: it keeps the record's inputs, writes 17
    // distinct callbacks, and its copy shows both.
    static void CheckInitialize()
    {
        IntPtr rec = Marshal.AllocHGlobal(152);
        for (int i = 0; i < 152; i++)
            Marshal.WriteByte(rec, i, 0);
        Marshal.WriteInt32(rec, 0, 152);
        for (int i = 0; i < 16; i++)
            Marshal.WriteInt32(rec, 72 + 4 * i, 0x1000 + i);
        Marshal.WriteByte(rec, 136, 1);
        Marshal.WriteInt32(rec, 140, 3);
        Marshal.WriteInt32(rec, 144, 0xabc0);
        Check(Runtime.GetInitializationRecord() == null, "a record before Initialize");
        Call(typeof(Runtime), "Initialize", rec);
        byte[] copy = Runtime.GetInitializationRecord();
        Check(copy != null && copy.Length == 152, "the copy holds 152 bytes");
        if (copy == null)
            return;
        Check(Word(copy, 0) == 152, "size");
        for (int i = 0; i < 17; i++) {
            int f = Word(copy, 4 + 4 * i);
            Check(f != 0 && f == Marshal.ReadInt32(rec, 4 + 4 * i), "callback " + i + " written and copied");
            for (int j = 0; j < i; j++)
                Check(f != Word(copy, 4 + 4 * j), "callbacks " + j + " and " + i + " differ");
        }
        for (int i = 0; i < 16; i++)
            Check(Word(copy, 72 + 4 * i) == 0x1000 + i, "trampoline " + i);
        Check(copy[136] == 1 && Word(copy, 140) == 3 && Word(copy, 144) == 0xabc0,
                "flag and class map");

        // Peers through the callbacks: try-get (4), the handle of a native object (6), unregister (7).
        // With the flag on, a framework peer registers a toggle reference through an internal
        // call that only the app runtime binds: these peers are made with it off.
        Marshal.WriteByte(rec, 136, 0);
        Call(typeof(Runtime), "Initialize", rec);
        NSObject peer = new NSObject(new IntPtr(0x5000));
        IntPtr p = (IntPtr)Fire(rec, 3, new IntPtr(0x5000));
        Check(p != IntPtr.Zero && (IntPtr)Fire(rec, 5, p) == new IntPtr(0x5000), "the peer of 0x5000 and its handle");
        Check((IntPtr)Fire(rec, 3, new IntPtr(0x6000)) == IntPtr.Zero, "no peer for 0x6000");
        Fire(rec, 6, new IntPtr(0x5000), p);
        Check((IntPtr)Fire(rec, 3, new IntPtr(0x5000)) == IntPtr.Zero, "unregistered");
        GC.KeepAlive(peer);
        Marshal.FreeHGlobal(rec);
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void BlockInt(IntPtr block, int x);
    static IntPtr seenBlock;
    static int seenArg;
    static void Invoked(IntPtr block, int x) { seenBlock = block; seenArg = x; }
    static BlockInt invoked = Invoked;

    // A literal with only the words the proxy reads (invoke at 12).
    static void CheckBlocks()
    {
        IntPtr block = Marshal.AllocHGlobal(20);
        for (int i = 0; i < 20; i += 4)
            Marshal.WriteInt32(block, i, 0);
        Marshal.WriteIntPtr(block, 12, Marshal.GetFunctionPointerForDelegate(invoked));
        MethodBase del = Member("Del");
        object creator = Call(typeof(Runtime), "GetBlockWrapperCreator", del, 0);
        Delegate d = (Delegate)Call(typeof(Runtime), "CreateBlockProxy", creator, block);
        Check(d is Callback, "the proxy is of the parameter's type");
        ((Callback)d)(42);
        Check(seenBlock == block && seenArg == 42, "the block ran with itself and 42");
        // A shape without a proxy fails when the proxy is made.
        object other = Call(typeof(Runtime), "GetBlockWrapperCreator", Member("Un"), 0);
        try {
            Call(typeof(Runtime), "CreateBlockProxy", other, block);
            Check(false, "a proxy for a double parameter");
        } catch (TargetInvocationException e) {
            Check(e.InnerException is NotSupportedException, "NotSupportedException for a double parameter");
        }
        Marshal.FreeHGlobal(block);
    }

    // Dispose clears the handle before it calls the native release, which the driver does not
    // have: the call fails, and the handle is already gone; a second Dispose calls nothing.
    static void CheckDispose()
    {
        NSObject o = new NSObject(new IntPtr(0x7000));
        bool reached = false;
        try {
            o.Dispose();
        } catch (EntryPointNotFoundException) {
            reached = true;
        }
        Check(reached, "Dispose calls tovik_release_managed_ref");
        Check(o.Handle == IntPtr.Zero, "the handle is cleared first");
        o.Dispose();
    }

    public static int Main()
    {
        CheckEncodings();
        CheckDispose();
        CheckInitialize();
        CheckBlocks();
        Console.WriteLine(failures + " failures");
        return failures == 0 ? 100 : 1;
    }
}
