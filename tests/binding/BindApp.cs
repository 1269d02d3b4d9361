// What the binding did in a launcher started with it. Modes (the first word):
//   record  the options record as the binding kept it, Arch, and which test classes exist
//   class   the registered test classes against a table of selectors, implementations and
//           encodings; prints every failure and "N failures"
//   peers   the callbacks of the record, called as the binding's own delegates, over native
//           objects; prints every failure and "N failures"
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

public struct Point { public float X, Y; }
public delegate void Done(int status);

[Register("BindThing")]
public class Thing : NSObject
{
    public Thing(IntPtr handle) : base(handle) { }
    [Export("initWithCount:")] public Thing(int count) { }
    [Export("count")] public int Count() { return 0; }
    [Export("scale:")] public float Scale(float f) { return f; }
    [Export("ratio")] public double Ratio() { return 0; }
    [Export("total")] public long Total() { return 0; }
    [Export("origin")] public Point Origin() { return default(Point); }
    [Export("describe:with:")] public string Describe(NSObject o, IntPtr p) { return null; }
    [Export("setDone:")] public void SetDone(Done d) { }
    [Export("fill:")] public void Fill(out NSObject o) { o = null; }
    [Export("kind:")] public Class Kind(Selector s) { return null; }
    [Export("copyThing")] public Thing CopyThing() { return null; }
    [Export("take:", ArgumentSemantic = 1)] public void Take(NSObject o) { }
#if !TOVIK_NO_TRANSIENT
    [Export("keep:drop:")] public void KeepDrop(NSObject keep, [Transient] NSObject drop) { }
#endif
    [Export("shared")] public static Thing Shared() { return null; }
    [Export("unit")] public static float Unit() { return 0; }
    [Export("half")] public static double Half() { return 0; }
    [Export("big")] public static ulong Big() { return 0; }
    [Export("zero")] public static Point Zero() { return default(Point); }
    public void NotExported() { }
}

[Register("BindSubThing")]
public class SubThing : Thing
{
    public SubThing(IntPtr handle) : base(handle) { }
    [Export("extra:")] public bool Extra(short s) { return false; }
}

// No register attribute: never a native class.
public class Plain : NSObject
{
    public Plain(IntPtr handle) : base(handle) { }
}

static class Objc
{
    const string L = "__Internal";
    [DllImport(L)] public static extern IntPtr dlsym(IntPtr handle, string name);
    [DllImport(L)] public static extern int kit_class_map_address();
    [DllImport(L)] public static extern IntPtr objc_getClass(string name);
    [DllImport(L)] public static extern IntPtr object_getClass(IntPtr obj);
    [DllImport(L)] public static extern IntPtr class_getSuperclass(IntPtr cls);
    [DllImport(L)] public static extern IntPtr class_getInstanceSize(IntPtr cls);
    [DllImport(L)] public static extern IntPtr class_getInstanceVariable(IntPtr cls, string name);
    [DllImport(L)] public static extern IntPtr class_copyIvarList(IntPtr cls, out int count);
    [DllImport(L)] public static extern IntPtr class_getInstanceMethod(IntPtr cls, IntPtr sel);
    [DllImport(L)] public static extern IntPtr class_getClassMethod(IntPtr cls, IntPtr sel);
    [DllImport(L)] public static extern IntPtr ivar_getTypeEncoding(IntPtr ivar);
    [DllImport(L)] public static extern IntPtr method_getImplementation(IntPtr m);
    [DllImport(L)] public static extern IntPtr method_getTypeEncoding(IntPtr m);
    [DllImport(L)] public static extern IntPtr sel_registerName(string name);
    [DllImport(L)] public static extern void free(IntPtr p);
    [DllImport(L)] public static extern IntPtr objc_msgSend(IntPtr receiver, IntPtr sel);
    [DllImport(L)] public static extern IntPtr standin_exception_create(string name, string reason);
    [DllImport(L)] public static extern IntPtr objc_msgSend(IntPtr receiver, IntPtr sel, string text);
}

static class BindApp
{
    static readonly string[] Trampolines = {
        "tovik_trampoline", "tovik_stret_trampoline", "tovik_fpret_single_trampoline",
        "tovik_fpret_double_trampoline", "tovik_release_trampoline", "tovik_retain_trampoline",
        "tovik_dealloc_trampoline", "tovik_static_trampoline", "tovik_ctor_trampoline",
        "tovik_x86_double_abi_stret_trampoline", "tovik_static_fpret_single_trampoline",
        "tovik_static_fpret_double_trampoline", "tovik_static_stret_trampoline",
        "tovik_static_x86_double_abi_stret_trampoline", "tovik_longret_trampoline",
        "tovik_static_longret_trampoline",
    };

    static int Word(byte[] b, int at)
    {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24;
    }

    static string Registered(string name)
    {
        return "registered " + name + (Objc.objc_getClass(name) != IntPtr.Zero ? " yes" : " no");
    }

    static void Record()
    {
        byte[] r = Runtime.GetInitializationRecord();
        Console.WriteLine("size " + Word(r, 0) + " " + r.Length);
        int callbacks = 0;
        for (int i = 0; i < 17; i++)
            if (Word(r, 4 + 4 * i) != 0)
                callbacks++;
        Console.WriteLine("callbacks " + callbacks);
        string tramps = "match";
        for (int i = 0; i < 16; i++) {
            int expected = Objc.dlsym(IntPtr.Zero, Trampolines[i]).ToInt32();
            if (expected == 0 || Word(r, 72 + 4 * i) != expected)
                tramps = "differ at " + i;
        }
        Console.WriteLine("trampolines " + tramps);
        Console.WriteLine("refcount " + r[136] + " " + r[137] + r[138] + r[139]);
        int map = Word(r, 144);
        Console.WriteLine("map " + Word(r, 140) + " " + (map == 0 ? "none" : map == Objc.kit_class_map_address() ? "kit" : "other"));
        Console.WriteLine("oldregistrar " + r[148] + " " + r[149] + r[150] + r[151]);
        FieldInfo arch = typeof(Runtime).GetField("Arch");
        Console.WriteLine("arch " + (arch == null ? "none" : arch.GetValue(null).ToString()));
        Console.WriteLine(Registered("BindThing"));
        Console.WriteLine(Registered("BindLibThing"));
        Console.WriteLine(Registered("Plain"));
    }

    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL " + what);
        }
    }

    // Class, selector, class method?, implementation, encoding.
    static readonly object[][] Methods = {
        new object[] { "BindThing", "initWithCount:", false, "tovik_ctor_trampoline", "@@:i" },
        new object[] { "BindThing", "count", false, "tovik_trampoline", "i@:" },
        new object[] { "BindThing", "scale:", false, "tovik_fpret_single_trampoline", "f@:f" },
        new object[] { "BindThing", "ratio", false, "tovik_fpret_double_trampoline", "d@:" },
        new object[] { "BindThing", "total", false, "tovik_longret_trampoline", "q@:" },
        new object[] { "BindThing", "origin", false, "tovik_x86_double_abi_stret_trampoline", "{Point=ff}@:" },
        new object[] { "BindThing", "describe:with:", false, "tovik_trampoline", "@@:@^v" },
        new object[] { "BindThing", "setDone:", false, "tovik_trampoline", "v@:^?" },
        new object[] { "BindThing", "fill:", false, "tovik_trampoline", "v@:^@" },
        new object[] { "BindThing", "kind:", false, "tovik_trampoline", "#@::" },
        new object[] { "BindThing", "retain", false, "tovik_retain_trampoline", "@@:" },
        new object[] { "BindThing", "release", false, "tovik_release_trampoline", "v@:" },
        new object[] { "BindThing", "dealloc", false, "tovik_dealloc_trampoline", "v@:" },
        new object[] { "BindThing", "shared", true, "tovik_static_trampoline", "@@:" },
        new object[] { "BindThing", "unit", true, "tovik_static_fpret_single_trampoline", "f@:" },
        new object[] { "BindThing", "half", true, "tovik_static_fpret_double_trampoline", "d@:" },
        new object[] { "BindThing", "big", true, "tovik_static_longret_trampoline", "Q@:" },
        new object[] { "BindThing", "zero", true, "tovik_static_x86_double_abi_stret_trampoline", "{Point=ff}@:" },
        new object[] { "BindSubThing", "extra:", false, "tovik_trampoline", "B@:s" },
        new object[] { "BindSubThing", "retain", false, "tovik_retain_trampoline", "@@:" },
        new object[] { "BindSubThing", "count", false, "tovik_trampoline", "i@:" },
    };

    static void Classes()
    {
        IntPtr thing = Objc.objc_getClass("BindThing");
        IntPtr sub = Objc.objc_getClass("BindSubThing");
        IntPtr nsobject = Objc.objc_getClass("NSObject");
        Check(thing != IntPtr.Zero && sub != IntPtr.Zero, "both classes exist");
        Check(Objc.class_getSuperclass(thing) == nsobject, "BindThing derives from NSObject");
        Check(Objc.class_getSuperclass(sub) == thing, "BindSubThing derives from BindThing");

        // One 4-byte identity word, declared once in the hierarchy.
        IntPtr ivar = Objc.class_getInstanceVariable(thing, "__orvaObjectGCHandle");
        Check(ivar != IntPtr.Zero, "BindThing has the ivar");
        Check(Objc.class_getInstanceSize(thing).ToInt32() == Objc.class_getInstanceSize(nsobject).ToInt32() + 4,
                "the ivar takes 4 bytes");
        Check(Objc.class_getInstanceVariable(sub, "__orvaObjectGCHandle") == ivar, "BindSubThing inherits it");
        int own;
        IntPtr list = Objc.class_copyIvarList(sub, out own);
        Objc.free(list);
        Check(own == 0, "BindSubThing declares no ivar of its own");

        foreach (object[] row in Methods) {
            IntPtr cls = Objc.objc_getClass((string)row[0]);
            IntPtr sel = Objc.sel_registerName((string)row[1]);
            IntPtr m = (bool)row[2] ? Objc.class_getClassMethod(cls, sel) : Objc.class_getInstanceMethod(cls, sel);
            string what = row[0] + " " + row[1];
            Check(m != IntPtr.Zero, what + " exists");
            if (m == IntPtr.Zero)
                continue;
            IntPtr imp = Objc.dlsym(IntPtr.Zero, (string)row[3]);
            Check(imp != IntPtr.Zero && Objc.method_getImplementation(m) == imp, what + " runs " + row[3]);
            string enc = Marshal.PtrToStringAnsi(Objc.method_getTypeEncoding(m));
            Check(enc == (string)row[4], what + " encoding " + enc + ", expected " + row[4]);
        }
        Check(Objc.class_getInstanceMethod(thing, Objc.sel_registerName("NotExported")) == IntPtr.Zero,
                "a method without Export is not added");
        Check(Objc.class_getClassMethod(thing, Objc.sel_registerName("count")) == IntPtr.Zero,
                "an instance method is not a class method");

        // The managed type names registered for native classes; an unregistered class gets its
        // nearest registered ancestor's.
        Check(Class.LookupFullName(thing) == "Thing", "the name of BindThing");
        Check(Class.LookupFullName(sub) == "SubThing", "the name of BindSubThing");
        Check(Class.LookupFullName(nsobject) == "Tovik.Foundation.NSObject", "the name of NSObject");
        Check(Class.LookupFullName(Objc.objc_getClass("NSString")) == "Tovik.Foundation.NSObject",
                "the name of NSString");
        Console.WriteLine(failures + " failures");
    }

    // The binding's two conversions between references and addresses, reached by reflection.
    static readonly Type Pointers = typeof(Runtime).Assembly.GetType("Tovik.ObjCRuntime.ObjectPointers");
    const BindingFlags Internals = BindingFlags.Static | BindingFlags.NonPublic;

    static IntPtr Ptr(object o)
    {
        return (IntPtr)Pointers.GetMethod("ToPointer", Internals).Invoke(null, new object[] { o });
    }

    static object Obj(IntPtr p)
    {
        return Pointers.GetMethod("FromPointer", Internals).Invoke(null, new object[] { p });
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr Shape(IntPtr a);

    // Callback n (from 1, in record order), called through the pointer the record holds: it
    // leads back to the binding's delegate, called through its Invoke.
    static object Fire(int n, params object[] args)
    {
        byte[] r = Runtime.GetInitializationRecord();
        Delegate d = Marshal.GetDelegateForFunctionPointer(new IntPtr(Word(r, 4 * n)), typeof(Shape));
        return d.GetType().GetMethod("Invoke").Invoke(d, args);
    }

    static void Peers()
    {
        IntPtr sel_alloc = Objc.sel_registerName("alloc");
        IntPtr sub = Objc.objc_getClass("BindSubThing");
        IntPtr obj = Objc.objc_msgSend(sub, sel_alloc);

        // 4, 5, 6: no peer yet; one of the most derived registered type, made through the
        // constructor taking the pointer; then the same one again.
        Check((IntPtr)Fire(4, obj) == IntPtr.Zero, "no peer before one is asked for");
        IntPtr p = (IntPtr)Fire(5, obj);
        object peer = Obj(p);
        Check(peer is SubThing && ((NSObject)peer).Handle == obj, "get_nsobject makes a SubThing for its object");
        Check((IntPtr)Fire(4, obj) == p && (IntPtr)Fire(5, obj) == p && (IntPtr)Fire(10, obj) == p,
                "later look-ups find the same peer");
        Check((IntPtr)Fire(6, p) == obj, "the handle of the peer");

        // 13: a framework object of a requested type; created is 1 the first time only.
        IntPtr str = Objc.objc_msgSend(Objc.objc_getClass("NSString"), Objc.sel_registerName("stringWithUTF8String:"), "x");
        IntPtr created = Marshal.AllocHGlobal(4);
        Marshal.WriteInt32(created, 0x7f7f7f7f);
        IntPtr q = (IntPtr)Fire(13, str, Ptr(typeof(NSObject)), created);
        Check(Obj(q) is NSObject && Marshal.ReadByte(created) == 1, "a new NSObject peer, created");
        Check((IntPtr)Fire(13, str, Ptr(typeof(NSObject)), created) == q && Marshal.ReadByte(created) == 0,
                "the same peer, not created");
        Marshal.FreeHGlobal(created);
        // 11: an INativeObject for the interface gets the existing peer.
        Check((IntPtr)Fire(11, str, 0, Ptr(typeof(INativeObject))) == q, "get_inative_object_dynamic");

        // 7: forgetting the pair; the next look-up makes a new peer.
        Fire(7, obj, p);
        Check((IntPtr)Fire(4, obj) == IntPtr.Zero, "unregistered");

        // 1, 2: managed wrappers of a class and a selector.
        Class c = Obj((IntPtr)Fire(1, sub)) as Class;
        Check(c != null && c.Handle == sub, "get_class");
        IntPtr count = Objc.sel_registerName("count");
        Selector s = Obj((IntPtr)Fire(2, count)) as Selector;
        Check(s != null && s.Handle == count && s.Name == "count", "get_selector");

        // 3, 16: method descriptions, low word the method, high word the semantic word; an
        // inherited selector is found through the subclass.
        object[][] descriptions = {
            new object[] { "count", "Count", 0 },
            new object[] { "copyThing", "CopyThing", 0x400 },
            new object[] { "take:", "Take", 1 },
            new object[] { "initWithCount:", ".ctor", 0 },
            new object[] { "shared", "Shared", 0 },
        };
        foreach (object[] row in descriptions) {
            long d = (long)Fire(3, sub, Objc.sel_registerName((string)row[0]));
            MethodBase m = Obj(new IntPtr((int)d)) as MethodBase;
            bool named = (string)row[1] == ".ctor" ? m is ConstructorInfo : m != null && m.Name == (string)row[1];
            Check(named && m.DeclaringType == typeof(Thing) && (int)(d >> 32) == (int)row[2],
                    "get_method_for_selector " + row[0]);
        }
        Check((long)Fire(3, sub, Objc.sel_registerName("NotExported")) == 0, "nothing for a selector not exported");
        IntPtr receiver = Marshal.AllocHGlobal(4);
        long both = (long)Fire(16, sub, count, obj, IntPtr.Zero, receiver);
        object again = Obj(Marshal.ReadIntPtr(receiver));
        Check(((MethodBase)Obj(new IntPtr((int)both))).Name == "Count" && again is SubThing &&
                ((NSObject)again).Handle == obj, "get_method_and_object_for_selector");
        Marshal.FreeHGlobal(receiver);

#if !TOVIK_NO_TRANSIENT
        // 15: the transient parameter.
        MethodInfo keepDrop = typeof(Thing).GetMethod("KeepDrop");
        Check((int)Fire(15, Ptr(keepDrop), 0) == 0 && (int)Fire(15, Ptr(keepDrop), 1) == 1, "is_parameter_transient");
#endif

        // TovikException.Construct, and the callback that throws one (17).
        IntPtr ex = Objc.standin_exception_create("BindError", "boom \u00e9");
        TovikException te = TovikException.Construct(ex);
        Check(te.Message == "boom \u00e9" && te.Reason == te.Message && te.Name == "BindError" && te.NSException == ex,
                "TovikException.Construct");
        try {
            Fire(17, ex);
            Check(false, "throw_tovik_exception returned");
        } catch (TargetInvocationException e) {
            TovikException inner = e.InnerException as TovikException;
            Check(inner != null && inner.NSException == ex, "throw_tovik_exception throws the wrapper");
        }
        GC.KeepAlive(peer);
        Console.WriteLine(failures + " failures");
    }

    static void Unused()
    {
        // Keeps the reference to the library, whose class only RegisterAll registers.
        new LibThing(IntPtr.Zero);
    }

    static int Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "record";
        if (mode == "record")
            Record();
        else if (mode == "class")
            Classes();
        else if (mode == "peers")
            Peers();
        return failures == 0 ? 0 : 1;
    }
}
