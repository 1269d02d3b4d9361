// Objective-C messages into managed code: the kit lays out each argument area word by word and
// sends it through the stand-in's objc_msgSend*; Target's methods print what arrived. The first
// word names the scenario.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

public struct CGPoint { public float X, Y; }
public struct CGSize { public float Width, Height; }
public struct CGRect { public CGPoint Origin; public CGSize Size; }
public struct Chars { public sbyte A, B; }

// The bits of floating-point values, for laying them out as argument words.
[StructLayout(LayoutKind.Explicit)]
struct Bits
{
    [FieldOffset(0)] public float F;
    [FieldOffset(0)] public int I;
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public long L;

    public static long DoubleBits(double d) { Bits b = new Bits(); b.D = d; return b.L; }
    public static double Double(long l) { Bits b = new Bits(); b.L = l; return b.D; }
    public static int FloatBits(float f) { Bits b = new Bits(); b.F = f; return b.I; }
    public static float Float(int i) { Bits b = new Bits(); b.I = i; return b.F; }
}

[Register("BridgeTarget")]
public class Target : NSObject
{
    public static int Constructed;
    public static NSObject First, Second, Kept, Seen;

    public Target(IntPtr handle) : base(handle) { }

    [Export("init")]
    public Target()
    {
        Constructed++;
        object flags = typeof(NSObject).GetField("flags", BindingFlags.NonPublic | BindingFlags.Instance).GetValue(this);
        Console.WriteLine("ctor handle " + (Handle != IntPtr.Zero ? "set" : "zero") + " flags " + flags);
    }

    [Export("mix:and:")]
    public void Mix(double d, int i) { Console.WriteLine("mix " + d + " " + i); }

    [Export("point:tag:")]
    public void Point(CGPoint p, sbyte tag) { Console.WriteLine("point " + p.X + " " + p.Y + " tag " + tag); }

    [Export("nulls:cls:sel:text:")]
    public void Nulls(NSObject o, Class c, Selector s, string t)
    {
        Console.WriteLine("nulls " + (o == null) + " " + (c == null) + " " + (s == null) + " " + (t == null));
    }

    [Export("handles:sel:text:")]
    public void Handles(Class c, Selector s, string t) { Console.WriteLine("handles " + c.Name + " " + s.Name + " " + t); }

    [Export("native:")]
    public void Native(Class c) { Console.WriteLine("native " + c.Name); }

    [Export("texts:list:")]
    public void Texts(string s, string[] list) { Console.WriteLine("texts " + s + " " + string.Join(",", list)); }

    [Export("keep:", ArgumentSemantic = 1)]
    public void Keep(NSObject o) { Kept = o; }

    [Export("badOut:")]
    public void BadOut(NSObject o) { Console.WriteLine("badOut ran"); }

    [Export("refString:")]
    public void RefString(ref string s) { Console.WriteLine("refString ran"); }

    [Export("outString:text:")]
    public void OutString(int which, out string s) { s = which == 1 ? "made" : null; }

    [Export("outObject:")]
    public void OutObject(out object o) { o = new object(); }

    [Export("twoOuts:second:")]
    public void TwoOuts(out NSObject a, out NSObject b) { a = First; b = Second; }

    [Export("refObject:")]
    public void RefObject(ref NSObject a) { Console.WriteLine("ref in " + (a == First)); a = Second; }

    [Export("setBoundingBox:")]
    public void SetBoundingBox(int v) { Console.WriteLine("box " + v); }

    [Export("nothing")]
    public void Nothing() { Console.WriteLine("nothing ran"); }

    [Export("transient:")]
    public void Transient([Transient] NSObject o) { Seen = o; }

    [Export("twice:")]
    public static int Twice(int x) { return 2 * x; }

    [Export("sum:with:")]
    public int Sum(int a, int b) { return a + b; }

    [Export("half:")]
    public float Half(float x) { return x / 2; }

    [Export("scale:by:")]
    public double Scale(double x, int k) { return x * k; }

    [Export("wide:")]
    public long Wide(long x) { return x * 3; }

    [Export("rect:")]
    public CGRect Rect(float x) { return MakeRect(x); }

    [Export("staticRect:")]
    public static CGRect StaticRect(float x) { return MakeRect(x + 1); }

    static CGRect MakeRect(float x)
    {
        CGRect r;
        r.Origin.X = x; r.Origin.Y = x + 1; r.Size.Width = x + 2; r.Size.Height = x + 3;
        return r;
    }

    [Export("name")]
    public string Name() { return "plain"; }

    [Export("newName")]
    public string NewName() { return "owned"; }

    [Export("names")]
    public string[] Names() { return new string[] { "a", "b" }; }

    [Export("peers")]
    public NSObject[] Peers() { return new NSObject[] { First, Second }; }

    [DllImport("__Internal")] static extern IntPtr objc_msgSend(IntPtr receiver, IntPtr selector);
    [DllImport("__Internal")] static extern IntPtr sel_registerName(string name);

    // An Objective-C exception from below: the object does not know the selector.
    [Export("raise")]
    public void Raise() { objc_msgSend(Handle, sel_registerName("noSuchSelector")); }

    [Export("me")]
    public NSObject Me() { return this; }

    [Export("first")]
    public NSObject TheFirst() { return First; }

    [Export("myClass")]
    public Class MyClass() { return new Class("NSString"); }

    [Export("mySel")]
    public Selector MySel() { return new Selector("mix:and:"); }

    [Export("chars:then:")]
    public void TakeChars(Chars c, int x) { Console.WriteLine("chars ran"); }

    [Export("one:")]
    public void One(int a) { Console.WriteLine("one ran"); }
}

static class Bridge
{
    const string L = "__Internal";
    [DllImport(L)] static extern IntPtr kit_entry(string name);
    [DllImport(L)] static extern int kit_call(IntPtr fn, int[] words, int count, int calleePops, int x87, int[] result);
    [DllImport(L)] static extern IntPtr kit_string(string text);
    [DllImport(L)] static extern IntPtr kit_utf8(IntPtr str);
    [DllImport(L)] static extern IntPtr kit_array2(IntPtr a, IntPtr b);
    [DllImport(L)] static extern IntPtr kit_new_copyable();
    [DllImport(L)] static extern IntPtr kit_last_copy();
    [DllImport(L)] static extern int kit_retain_count(IntPtr obj);
    [DllImport(L)] static extern IntPtr kit_retyped(IntPtr cls, string name, string selector, string types);
    [DllImport(L)] static extern IntPtr kit_with_entry(IntPtr cls, string name, string selector, string entry, string types);
    [DllImport(L)] static extern void kit_hold_peer_lock(int ms);
    [DllImport(L)] static extern int kit_call_in_try(IntPtr fn, int[] words, int count, int calleePops, int x87, int[] result);
    [DllImport(L)] static extern IntPtr objc_getClass(string name);
    [DllImport(L)] static extern IntPtr sel_registerName(string name);
    [DllImport(L)] static extern IntPtr objc_autoreleasePoolPush();
    [DllImport(L)] static extern void objc_autoreleasePoolPop(IntPtr pool);

    static IntPtr cls;

    static int W(IntPtr p) { return p.ToInt32(); }
    static int Sel(string name) { return W(sel_registerName(name)); }
    static int F(float f) { return Bits.FloatBits(f); }
    static float ToF(int w) { return Bits.Float(w); }
    static string Utf8(IntPtr p) { return p == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(p); }

    // Sends words through a sender; the stack pointer must end where it was.
    static int[] Call(string sender, int pops, int x87, params int[] words)
    {
        int[] r = new int[5];
        int drift = kit_call(kit_entry(sender), words, words.Length, pops, x87, r);
        if (drift != 0)
            Console.WriteLine("esp drift " + drift + " after " + sender);
        return r;
    }

    static IntPtr Send(IntPtr self, string sel, params int[] args)
    {
        int[] words = new int[args.Length + 2];
        words[0] = W(self);
        words[1] = Sel(sel);
        Array.Copy(args, 0, words, 2, args.Length);
        return new IntPtr(Call("objc_msgSend", 0, 0, words)[0]);
    }

    delegate void Step();

    static void Try(string what, Step a)
    {
        try {
            a();
            Console.WriteLine(what + " returned");
        } catch (Exception e) {
            Console.WriteLine(what + ": " + e.GetType().FullName + ": " + e.Message);
        }
    }

    static IntPtr NewTarget()
    {
        return Send(Send(cls, "alloc"), "init");
    }

    // An instance of a subclass whose method for selector has other types; its peer is made
    // when the first message arrives.
    static IntPtr Retyped(string name, string selector, string types)
    {
        return Send(kit_retyped(cls, name, selector, types), "alloc");
    }

    static void Main(string[] args)
    {
        cls = objc_getClass("BridgeTarget");
        IntPtr pool = objc_autoreleasePoolPush();
        switch (args.Length > 0 ? args[0] : "") {
        case "arguments": Arguments(); break;
        case "objects": Objects(); break;
        case "byref": ByRef(); break;
        case "results": Results(); break;
        case "constructor": Constructor(); break;
        case "mends": Mends(); break;
        case "peer-lock": PeerLock(); break;
        }
        objc_autoreleasePoolPop(pool);
    }

    static void Arguments()
    {
        IntPtr t = NewTarget();
        long bits = Bits.DoubleBits(2.5);
        Send(t, "mix:and:", (int)bits, (int)(bits >> 32), 7);
        Send(t, "point:tag:", F(1.5f), F(-2f), 65);
        Send(Retyped("NullsTarget", "nulls:cls:sel:text:", "v@:@#:*"), "nulls:cls:sel:text:", 0, 0, 0, 0);
        IntPtr text = Marshal.StringToHGlobalAnsi("c-text");
        Send(Retyped("HandlesTarget", "handles:sel:text:", "v@:#:*"), "handles:sel:text:", W(objc_getClass("NSObject")), Sel("mix:and:"), W(text));
        Send(Retyped("NativeTarget", "native:", "v@:@"), "native:", W(objc_getClass("NSObject")));
        // Without a signature the selector falls back to the method registered for setBoundingBox:.
        Call("tovik_trampoline", 0, 0, W(t), Sel("_original_setBoundingBox:"), 5);
        Try("unknown selector", () => Call("tovik_trampoline", 0, 0, W(t), Sel("_original_setOther:"), 5));
        Try("raise", () => kit_call_in_try(kit_entry("objc_msgSend"), new int[] { W(t), Sel("raise") }, 2, 0, 0, new int[5]));
        Console.WriteLine("void " + Call("objc_msgSend", 0, 0, W(t), Sel("nothing"))[0]);
        Console.WriteLine("static " + W(Send(cls, "twice:", 21)));
    }

    static void Objects()
    {
        IntPtr t = NewTarget();
        IntPtr list = kit_array2(kit_string("x"), kit_string("y"));
        Send(t, "texts:list:", W(kit_string("s")), W(list));
        Try("not an array", () => Send(t, "texts:list:", W(kit_string("s")), W(kit_string("z"))));

        IntPtr original = kit_new_copyable();
        Send(t, "keep:", W(original));
        Console.WriteLine("copy " + (Target.Kept.Handle == kit_last_copy() && original != kit_last_copy()));

        // A peer made for the call is disposed after it; one that existed is left alone. The
        // extra retain stands for the reference a disposed peer gives up.
        IntPtr fresh = kit_new_copyable();
        Send(fresh, "retain");
        Send(t, "transient:", W(fresh));
        Console.WriteLine("transient fresh " + (Target.Seen.Handle == IntPtr.Zero ? "disposed" : "kept"));
        IntPtr known = kit_new_copyable();
        NSObject peer = new NSObject(known);
        Send(t, "transient:", W(known));
        Console.WriteLine("transient existing " + (Target.Seen == peer && peer.Handle == known ? "kept" : "disposed"));
    }

    static void ByRef()
    {
        IntPtr t = NewTarget();
        IntPtr bad = Retyped("BadOutTarget", "badOut:", "v@:^@");
        IntPtr slot = Marshal.AllocHGlobal(8);
        Try("not byref", () => Send(bad, "badOut:", W(slot)));
        Try("ref string", () => Send(t, "refString:", W(slot)));

        IntPtr pool = objc_autoreleasePoolPush();
        Send(t, "outString:text:", 1, W(slot));
        IntPtr str = Marshal.ReadIntPtr(slot);
        Send(str, "retain");
        Console.WriteLine("out " + Utf8(kit_utf8(str)) + " count " + kit_retain_count(str));
        objc_autoreleasePoolPop(pool);
        Console.WriteLine("out after pool " + kit_retain_count(str));
        Marshal.WriteIntPtr(slot, new IntPtr(1));
        Send(t, "outString:text:", 0, W(slot));
        Console.WriteLine("out null " + (Marshal.ReadIntPtr(slot) == IntPtr.Zero));

        Try("out object", () => Send(t, "outObject:", W(slot)));

        Target.First = new NSObject(kit_new_copyable());
        Target.Second = new NSObject(kit_new_copyable());
        IntPtr second = new IntPtr(slot.ToInt32() + 4);
        Marshal.WriteIntPtr(slot, IntPtr.Zero);
        Marshal.WriteIntPtr(second, IntPtr.Zero);
        Send(t, "twoOuts:second:", W(slot), W(second));
        Console.WriteLine("two outs " + (Marshal.ReadIntPtr(slot) == Target.First.Handle) + " " +
                          (Marshal.ReadIntPtr(second) == Target.Second.Handle));
        Marshal.WriteIntPtr(slot, Target.First.Handle);
        Send(t, "refObject:", W(slot));
        Console.WriteLine("ref out " + (Marshal.ReadIntPtr(slot) == Target.Second.Handle));
    }

    static void Results()
    {
        IntPtr t = NewTarget();
        Console.WriteLine("int " + Call("objc_msgSend", 0, 0, W(t), Sel("sum:with:"), 40, 2)[0]);
        int[] f = Call("objc_msgSend_fpret", 0, 1, W(t), Sel("half:"), F(5f));
        Console.WriteLine("float " + (float)Bits.Double(((long)f[4] << 32) | (uint)f[3]));
        long bits = Bits.DoubleBits(1.25);
        int[] d = Call("objc_msgSend_fpret", 0, 1, W(t), Sel("scale:by:"), (int)bits, (int)(bits >> 32), 4);
        Console.WriteLine("double " + Bits.Double(((long)d[4] << 32) | (uint)d[3]));
        long big = 0x100000001L;
        int[] q = Call("objc_msgSend", 0, 0, W(t), Sel("wide:"), (int)big, (int)(big >> 32));
        Console.WriteLine("long " + (((long)q[1] << 32) | (uint)q[0]));
        IntPtr rect = Marshal.AllocHGlobal(16);
        Call("objc_msgSend_stret", 4, 0, W(rect), W(t), Sel("rect:"), F(10f));
        Console.WriteLine("rect " + RectText(rect));
        Call("objc_msgSend_stret", 4, 0, W(rect), W(cls), Sel("staticRect:"), F(10f));
        Console.WriteLine("static rect " + RectText(rect));

        // A method that returns nothing through the value variants gives zeros.
        IntPtr nd = Send(kit_with_entry(cls, "NullDouble", "nothing", "tovik_fpret_double_trampoline", "d@:"), "alloc");
        int[] z = Call("objc_msgSend_fpret", 0, 1, W(nd), Sel("nothing"));
        Console.WriteLine("null double " + Bits.Double(((long)z[4] << 32) | (uint)z[3]));
        IntPtr nl = Send(kit_with_entry(cls, "NullLong", "nothing", "tovik_longret_trampoline", "q@:"), "alloc");
        int[] zl = Call("objc_msgSend", 0, 0, W(nl), Sel("nothing"));
        Console.WriteLine("null long " + zl[0] + " " + zl[1]);
        IntPtr nr = Send(kit_with_entry(cls, "NullRect", "nothing", "tovik_x86_double_abi_stret_trampoline",
                                        "{CGRect={CGPoint=ff}{CGSize=ff}}@:"), "alloc");
        for (int i = 0; i < 4; i++)
            Marshal.WriteInt32(rect, 4 * i, F(7f));
        Call("objc_msgSend_stret", 4, 0, W(rect), W(nr), Sel("nothing"));
        Console.WriteLine("null rect " + RectText(rect));

        IntPtr pool = objc_autoreleasePoolPush();
        IntPtr plain = Send(t, "name");
        IntPtr owned = Send(t, "newName");
        Send(plain, "retain");
        objc_autoreleasePoolPop(pool);
        Console.WriteLine("name " + Utf8(kit_utf8(plain)) + " " + kit_retain_count(plain));
        Console.WriteLine("newName " + Utf8(kit_utf8(owned)) + " " + kit_retain_count(owned));
        IntPtr names = Send(t, "names");
        Console.WriteLine("names " + W(Send(names, "count")) + " " + Utf8(kit_utf8(Send(names, "objectAtIndex:", 0))) +
                          " " + Utf8(kit_utf8(Send(names, "objectAtIndex:", 1))));
        Target.First = new NSObject(kit_new_copyable());
        Target.Second = new NSObject(kit_new_copyable());
        IntPtr peers = Send(t, "peers");
        Console.WriteLine("peers " + (Send(peers, "objectAtIndex:", 0) == Target.First.Handle) + " " +
                          (Send(peers, "objectAtIndex:", 1) == Target.Second.Handle));
        Console.WriteLine("class " + (Send(t, "myClass") == objc_getClass("NSString")));
        Console.WriteLine("selector " + (Send(t, "mySel") == sel_registerName("mix:and:")));
    }

    static string RectText(IntPtr r)
    {
        string s = "";
        for (int i = 0; i < 4; i++)
            s += (i > 0 ? " " : "") + ToF(Marshal.ReadInt32(r, 4 * i));
        return s;
    }

    static void Constructor()
    {
        IntPtr t = NewTarget();
        Console.WriteLine("constructed " + Target.Constructed + " count " + kit_retain_count(t));
        Send(t, "init");
        Console.WriteLine("again " + Target.Constructed);
    }

    // Only a framework type's retain waits for the framework-peer lock: a user type's switches its
    // handle under its own lock.
    static void PeerLock()
    {
        IntPtr t = NewTarget();
        Target.First = new NSObject(kit_new_copyable());
        // With toggle references a collection takes the lock too, and a send that allocates
        // meanwhile waits for it: a send that takes the lock itself waits every time, so the
        // shortest of three tries tells.
        foreach (string sel in new string[] { "me", "first" }) {
            bool waited = true, same = true;
            for (int i = 0; i < 3 && waited; i++) {
                kit_hold_peer_lock(1500);
                int start = Environment.TickCount;
                IntPtr h = Send(t, sel);
                waited = Environment.TickCount - start > 700;
                same &= h == (sel == "me" ? t : Target.First.Handle);
            }
            Console.WriteLine(sel + " waited " + waited + " " + same);
        }
    }

    static void Mends()
    {
        IntPtr t = NewTarget();
        int[] words = { W(t), Sel("chars:then:"), 0x4241, 9 };
        Try("chars", () => Call("objc_msgSend", 0, 0, words));
        IntPtr more = Retyped("OneMoreTarget", "one:", "v@:ii");
        Try("one too many", () => Send(more, "one:", 1, 2));
        IntPtr less = Retyped("OneLessTarget", "one:", "v@:");
        Try("one too few", () => Send(less, "one:"));
    }
}
