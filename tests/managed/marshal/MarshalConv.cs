// P/Invoke of strings, builders, arrays, structures, classes, handles, as-any parameters and
// custom marshalers, checked from both sides: returns 100 on success, else the failed case.
using System;
using System.Runtime.InteropServices;
using System.Text;

[StructLayout(LayoutKind.Sequential)]
struct Inner { public int A; public string S; }
// An explicit layout holding a string (apart from other fields): the string is converted.
[StructLayout(LayoutKind.Explicit)] struct ExStr { [FieldOffset(0)] public int A; [FieldOffset(4)] public string S; }
struct WithBstr { public int N; [MarshalAs(UnmanagedType.BStr)] public string B; }
// Inline strings with room for no text: nothing is written but a wide terminator.
struct ZeroTStr { public int A; [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 0)] public string T; public int B; }
[StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
struct OneWTStr { public int A; [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 1)] public string T; public int B; }

[StructLayout(LayoutKind.Sequential)]
struct Big
{
    public bool Flag;
    public string Name;
    public Inner In;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 8)] public string TStr;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public int[] Nums;
}

[StructLayout(LayoutKind.Sequential)]
class Cls { public int V; public string S; }

[StructLayout(LayoutKind.Sequential)]
struct Item { public int Id; public string Name; }

// 4 bytes in managed memory, 64 KiB in native memory
[StructLayout(LayoutKind.Sequential)]
struct Huge { [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 65536)] public string S; }

[StructLayout(LayoutKind.Sequential, Pack = 1)] struct P1 { public byte B; public int I; }
[StructLayout(LayoutKind.Sequential, Pack = 2)] struct P2 { public byte B; public int I; public short S; }
[StructLayout(LayoutKind.Sequential, Pack = 8)] struct P8 { public byte B; public double D; }
[StructLayout(LayoutKind.Sequential)] struct LB { public long L; public byte B; }
[StructLayout(LayoutKind.Sequential)]
struct Bools
{
    public bool B4;
    [MarshalAs(UnmanagedType.VariantBool)] public bool VB;
    [MarshalAs(UnmanagedType.I1)] public bool B1;
}
[StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
struct WStr { public byte B; [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 5)] public string W; }
[StructLayout(LayoutKind.Sequential)]
struct Nest { public int A; public LB Nested; [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 3)] public string T; }
[StructLayout(LayoutKind.Explicit, Size = 16)] struct Ex { [FieldOffset(0)] public int A; [FieldOffset(8)] public int B; }

[StructLayout(LayoutKind.Sequential)]
class SAny { public int A; public string S; }

[StructLayout(LayoutKind.Sequential)]
struct WithLPArray { [MarshalAs(UnmanagedType.LPArray)] public int[] A; }
[StructLayout(LayoutKind.Sequential)]
struct WithMultiByVal { [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public int[,] A; }
[StructLayout(LayoutKind.Explicit)]
struct Overlap { [FieldOffset(0)] public string S; [FieldOffset(0)] public int I; }

class TestHandle : SafeHandle
{
    public TestHandle() : base(IntPtr.Zero, true) { }
    public TestHandle(int h) : base(IntPtr.Zero, true) { SetHandle(new IntPtr(h)); }
    public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
    public bool Released;
    protected override bool ReleaseHandle() { Released = true; return true; }
}

class Box { public int V; public Box(int v) { V = v; } }
struct Num { public int V; }

class BoxMarshaler : ICustomMarshaler
{
    public static int Cleanups;
    public static ICustomMarshaler GetInstance(string cookie) { return new BoxMarshaler(); }
    public object MarshalNativeToManaged(IntPtr p) { return new Box(p.ToInt32()); }
    public IntPtr MarshalManagedToNative(object o)
    {
        if (o is Num) return new IntPtr(((Num) o).V * 10);
        return new IntPtr(((Box) o).V);
    }
    public void CleanUpNativeData(IntPtr p) { Cleanups++; }
    public void CleanUpManagedData(object o) { }
}

class BadMarshaler : ICustomMarshaler
{
    public static ICustomMarshaler GetInstance(object cookie) { return new BadMarshaler(); }
    public object MarshalNativeToManaged(IntPtr p) { return null; }
    public IntPtr MarshalManagedToNative(object o) { return IntPtr.Zero; }
    public void CleanUpNativeData(IntPtr p) { }
    public void CleanUpManagedData(object o) { }
}

static class Lib
{
    const string L = "libmarshaltest.so";
    [DllImport(L)] public static extern int cv_heap_used();
    [DllImport(L)] public static extern int cv_utf8_exact(string s);
    [DllImport(L)] public static extern int cv_strlen(string s);
    [DllImport(L, CharSet = CharSet.Unicode)] public static extern int cv_wcheck(string s);
    [DllImport(L, CharSet = CharSet.Unicode)] public static extern string cv_wpass(string s);
    [DllImport(L)] public static extern int cv_bstr_len([MarshalAs(UnmanagedType.BStr)] string s);
    [DllImport(L)] public static extern string cv_ret_string(int n);
    [DllImport(L)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string cv_ret_wstring();
    [DllImport(L)] public static extern string cv_ret_null();
    [DllImport(L)] public static extern void cv_out_string(out string s);
    [DllImport(L)] public static extern void cv_ref_string(ref string s);
    [DllImport(L, CharSet = CharSet.Unicode)] public static extern void cv_ref_wstring(ref string s);
    [DllImport(L)] public static extern void cv_ref_null(ref string s);
    [DllImport(L)] public static extern void cv_vbbyref([MarshalAs(UnmanagedType.VBByRefStr)] ref string s);
    [DllImport(L)] public static extern void cv_sb_write(StringBuilder sb, int n);
    [DllImport(L, CharSet = CharSet.Unicode)] public static extern void cv_sb_wwrite(StringBuilder sb, int n);
    [DllImport(L)] public static extern void cv_int_inc(int[] a, int n);
    [DllImport(L)] public static extern int cv_strarr(string[] a, int n);
    [DllImport(L, CharSet = CharSet.Unicode)] public static extern void cv_wchar_inc(char[] a, int n);
    [DllImport(L)] public static extern void cv_items([In, Out] Item[] a, int n);
    [DllImport(L)] public static extern void cv_items(Huge[] a, int n);
    [DllImport(L)] public static extern int cv_big_in(Big b);
    [DllImport(L)] public static extern int cv_big_size();
    [DllImport(L)] public static extern void cv_big_ref(ref Big b);
    [DllImport(L)] public static extern Big cv_big_ret(int k);
    [DllImport(L)] public static extern void cv_cls_replace(ref Cls c);
    [DllImport(L)] public static extern void cv_cls_out([Out] Cls c);
    [DllImport(L)] public static extern int cv_layout(int which, int field);
    [DllImport(L)] public static extern int cv_bools(Bools b);
    [DllImport(L)] public static extern int cv_p8(P8 p);
    [DllImport(L)] public static extern int cv_wstr(WStr w);
    [DllImport(L)] public static extern int cv_handle(TestHandle h);
    [DllImport(L)] public static extern void cv_handle_out(out TestHandle h);
    [DllImport(L)] public static extern void cv_href(ref HandleRef h);
    [DllImport(L)] public static extern int cv_handle(HandleRef h);
    [DllImport(L)] public static extern int cv_any_int([MarshalAs(UnmanagedType.AsAny)] object o);
    [DllImport(L)] public static extern void cv_any_out([Out, MarshalAs(UnmanagedType.AsAny)] object o);
    [DllImport(L)] public static extern int cv_any_str([MarshalAs(UnmanagedType.AsAny)] object o);
    [DllImport(L)]
    [return: MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(BoxMarshaler))]
    public static extern Box cv_custom([MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(BoxMarshaler))] Box b);
    [DllImport(L, EntryPoint = "cv_custom")]
    public static extern IntPtr cv_custom_num([MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(BoxMarshaler))] Num n);
    [DllImport(L, EntryPoint = "cv_custom")]
    public static extern IntPtr cv_custom_bad([MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(BadMarshaler))] Box b);
    [DllImport(L)] public static extern void cv_date(ref DateTime d);
    [DllImport(L)] public static extern int cv_zero_tstr(ZeroTStr z);
    [DllImport(L)] public static extern int cv_ex_str(ExStr e);
    [DllImport(L)] public static extern void cv_bstr_field(ref WithBstr w);
    [DllImport(L)] public static extern int cv_one_wtstr(OneWTStr z);
}

// One P/Invoke per refused declaration: each throws when called, the process goes on.
static class Refused
{
    const string L = "libmarshaltest.so";
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int AnsiBStr([MarshalAs(UnmanagedType.AnsiBStr)] string s);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int TBStr([MarshalAs(UnmanagedType.TBStr)] string s);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int SafeArr([MarshalAs(UnmanagedType.SafeArray)] int[] a);
    [DllImport(L, EntryPoint = "cv_refused")]
    public static extern int NoMarshaler([MarshalAs(UnmanagedType.CustomMarshaler, MarshalType = "No.Such.Marshaler")] Box b);
    [DllImport(L, EntryPoint = "cv_refused")]
    public static extern int CustomInt([MarshalAs(UnmanagedType.CustomMarshaler, MarshalTypeRef = typeof(BoxMarshaler))] int i);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int AnyString([MarshalAs(UnmanagedType.AsAny)] string s);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int AnyByRef([MarshalAs(UnmanagedType.AsAny)] ref object o);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int LPArrayField(WithLPArray w);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int MultiByVal(WithMultiByVal w);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int StructByRef([MarshalAs(UnmanagedType.LPStruct)] ref Inner i);
    [DllImport(L, EntryPoint = "cv_refused")] public static extern int OverlapRef(Overlap o);
    [DllImport(L)] public static extern int[] cv_ret_static();
    [DllImport(L, EntryPoint = "cv_counted")] public static extern int VBByValue([MarshalAs(UnmanagedType.VBByRefStr)] string s);
    [DllImport(L)] public static extern int cv_count();
}

static class Program
{
    static int Expect<T>(Func<int> call, int code) where T : Exception
    {
        try { call(); } catch (T) { return Lib.cv_strlen("ok") == 2 ? 0 : code; } catch (Exception) { return code; }
        return code;
    }

    static int Strings()
    {
        if (Lib.cv_utf8_exact("\u00e9\u20ac\U0001F600") != 1) return 1;
        if (Lib.cv_strlen(null) != -1) return 2;
        if (Lib.cv_wcheck("h\u00e9\u20ac") != 1) return 3;
        if (Lib.cv_bstr_len("abc") != 6) return 4;
        if (Lib.cv_ret_string(42) != "n=42") return 5;
        if (Lib.cv_ret_wstring() != "wide\u00e9") return 6;
        if (Lib.cv_ret_null() != null) return 7;
        string o;
        Lib.cv_out_string(out o);
        if (o != "out-text") return 8;
        string r = "abc";
        Lib.cv_ref_string(ref r);
        if (r != "abc!") return 9;
        string w = "w\u00e9";
        Lib.cv_ref_wstring(ref w);
        if (w != "w\u00e9?") return 10;
        string n = "x";
        Lib.cv_ref_null(ref n);
        if (n != null) return 11;
        string vb = "hello";
        Lib.cv_vbbyref(ref vb);
        if (vb != "Xello") return 12;
        // returned malloc'd strings and UTF-16 arguments leave the C heap where it was
        // (and so do string arrays and structures whose native strings are released after the call,
        // and returned structures whose strings the wrapper owns, and class buffers the native side replaced)
        string[] pair = { "ab", "c" };
        Big big = new Big();
        big.Name = "nm"; big.In.S = "s"; big.TStr = "t"; big.Nums = new int[4];
        for (int i = 0; i < 200; i++) {
            Lib.cv_ret_string(i); Lib.cv_wcheck("h\u00e9\u20ac"); Lib.cv_strarr(pair, 2); Lib.cv_big_in(big);
            Lib.cv_big_ret(i);
            Cls cls = new Cls(); cls.S = "c";
            Lib.cv_cls_replace(ref cls);
        }
        int before = Lib.cv_heap_used();
        for (int i = 0; i < 10000; i++) {
            Lib.cv_ret_string(i);
            Lib.cv_wcheck("h\u00e9\u20ac");
            Lib.cv_strlen("some text");
            Lib.cv_strarr(pair, 2);
            Lib.cv_big_in(big);
            Lib.cv_big_ret(i);
            Cls cls = new Cls(); cls.S = "c";
            Lib.cv_cls_replace(ref cls);
        }
        if (Lib.cv_heap_used() - before > 4096) return 13;
        return 0;
    }

    static int Builders()
    {
        // 20 characters written into a builder of capacity 10 (its UTF-8 form needs 21 bytes)
        StringBuilder sb = new StringBuilder(10);
        sb.Append("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
        Lib.cv_sb_write(sb, 20);
        if (sb.ToString() != "abcdefghij") return 20;
        StringBuilder ub = new StringBuilder(8);
        Lib.cv_sb_wwrite(ub, 5);
        if (ub.ToString() != "ABCDE") return 21;
        StringBuilder fromString = new StringBuilder("zzzz");
        string before = fromString.ToString();
        Lib.cv_sb_wwrite(fromString, 3);
        if (before != "zzzz" || fromString.ToString() != "ABC") return 22;
        return 0;
    }

    static int Arrays()
    {
        int[] ints = { 1, 2, 3 };
        Lib.cv_int_inc(ints, 3);
        if (ints[0] != 2 || ints[2] != 4) return 30;
        string[] strs = { "ab", "cde", null };
        if (Lib.cv_strarr(strs, 3) != 105 || strs[1] != "cde") return 31;
        char[] chars = { 'a', 'y' };
        Lib.cv_wchar_inc(chars, 2);
        if (chars[0] != 'b' || chars[1] != 'z') return 32;
        Item[] items = new Item[2];
        items[0].Id = 3; items[0].Name = "x";
        items[1].Id = 4; items[1].Name = "y";
        Lib.cv_items(items, 2);
        if (items[0].Id != 6 || items[1].Name != "new") return 33;
        string[] many = new string[200000];
        for (int i = 0; i < many.Length; i++) many[i] = "s";
        if (Lib.cv_strarr(many, many.Length) != 200000) return 34;
        try {
            Lib.cv_items(new Huge[1 << 16], 0);
            return 35;
        } catch (OverflowException) {
        }
        return 0;
    }

    static int Structures()
    {
        if (Marshal.SizeOf(typeof(Big)) != Lib.cv_big_size()) return 40;
        Big b = new Big();
        b.Flag = true; b.Name = "nm"; b.In.A = 7; b.In.S = "s"; b.TStr = "abc"; b.Nums = new int[] { 1, 2, 3, 4 };
        if (Lib.cv_big_in(b) != 1000 + 7 + 20 + 100 + 30000 + 10) return 41;
        Lib.cv_big_ref(ref b);
        if (b.Flag || b.Name != "changed" || b.In.A != 8 || b.In.S != "in2" || b.TStr != "xyz" || b.Nums[3] != 8) return 42;
        Big r = Lib.cv_big_ret(5);
        if (!r.Flag || r.Name != "ret" || r.In.A != 5 || r.In.S != "inner" || r.TStr != "abcdefg" || r.Nums[3] != 8) return 43;
        Cls c = new Cls();
        c.V = 1; c.S = "one";
        Cls orig = c;
        Lib.cv_cls_replace(ref c);
        if (c.V != 2 || c.S != "replaced") return 44;
        Cls oc = new Cls();
        Lib.cv_cls_out(oc);
        if (oc.V != 77 || oc.S != "filled") return 45;
        if (Lib.cv_zero_tstr(new ZeroTStr { A = 1, T = "text", B = 2 }) != 12) return 51;
        if (Lib.cv_one_wtstr(new OneWTStr { A = 3, T = "text", B = 4 }) != 34) return 52;
        if (Lib.cv_ex_str(new ExStr { A = 5, S = "ex" }) != 1) return 53;
        // a BSTR field goes out length-prefixed and comes back from the native side's new one
        WithBstr wb = new WithBstr { B = "hi" };
        Lib.cv_bstr_field(ref wb);
        if (wb.N != 1 || wb.B != "bstr!") return 54;
        // the layout oracle: sizes and offsets of the C mirrors
        Type[] types = { typeof(P1), typeof(P2), typeof(LB), typeof(Bools), typeof(WStr), typeof(Nest), typeof(P8), typeof(Ex) };
        string[][] names = { new string[] { "B", "I" }, new string[] { "B", "I", "S" }, new string[] { "L", "B" },
                             new string[] { "B4", "VB", "B1" }, new string[] { "B", "W" }, new string[] { "A", "Nested", "T" },
                             new string[] { "B", "D" }, new string[] { "A", "B" } };
        for (int i = 0; i < types.Length; i++) {
            if (Marshal.SizeOf(types[i]) != Lib.cv_layout(i, -1)) return 46;
            for (int f = 0; f < names[i].Length; f++)
                if (Marshal.OffsetOf(types[i], names[i][f]).ToInt32() != Lib.cv_layout(i, f)) return 47;
        }
        P8 p8 = new P8(); p8.B = 7; p8.D = 2.5;
        if (Lib.cv_p8(p8) != 1) return 48;
        Bools bs = new Bools(); bs.B4 = true; bs.VB = true; bs.B1 = true;
        if (Lib.cv_bools(bs) != 111) return 49;
        WStr ws = new WStr(); ws.B = 3; ws.W = "qrstuvw";
        if (Lib.cv_wstr(ws) != 1043) return 50;
        return 0;
    }

    static int Handles()
    {
        try { Lib.cv_handle((TestHandle) null); return 60; } catch (ArgumentNullException) { }
        TestHandle h = new TestHandle(55);
        if (Lib.cv_handle(h) != 55 || Lib.cv_handle(h) != 55) return 61;
        TestHandle oh;
        Lib.cv_handle_out(out oh);
        if (oh == null || oh.DangerousGetHandle() != new IntPtr(1234)) return 62;
        if (Lib.cv_handle(new HandleRef(h, new IntPtr(66))) != 66) return 63;
        HandleRef hr = new HandleRef(h, new IntPtr(1));
        try { Lib.cv_href(ref hr); return 64; } catch (MarshalDirectiveException) { }
        // the count is back at its start: one release ends the handle
        h.DangerousRelease();
        if (!h.Released) return 65;
        return 0;
    }

    static int AsAnyAndCustom()
    {
        if (Lib.cv_any_int(123) != 123) return 70;
        SAny a = new SAny();
        Lib.cv_any_out(a);
        if (a.A != 5 || a.S != "any") return 71;
        if (Lib.cv_any_str("any-text") != 1) return 72;
        Box res = Lib.cv_custom(new Box(41));
        if (res == null || res.V != 42 || BoxMarshaler.Cleanups != 2) return 73;
        Num num = new Num(); num.V = 3;
        if (Lib.cv_custom_num(num) != new IntPtr(31)) return 74;
        try { Lib.cv_custom_bad(new Box(1)); return 75; } catch (ApplicationException e) {
            if (e.Message.IndexOf("GetInstance") < 0) return 76;
        }
        DateTime d = new DateTime(2000, 1, 1);
        Lib.cv_date(ref d);
        if (d != new DateTime(2000, 1, 2, 12, 0, 0)) return 77;
        return 0;
    }

    static int RefusedCalls()
    {
        int r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.AnsiBStr("a"), 80)) != 0) return r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.TBStr("a"), 81)) != 0) return r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.SafeArr(new int[1]), 82)) != 0) return r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.NoMarshaler(new Box(1)), 83)) != 0) return r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.CustomInt(1), 84)) != 0) return r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.AnyString("a"), 85)) != 0) return r;
        object o = 1;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.AnyByRef(ref o), 86)) != 0) return r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.LPArrayField(new WithLPArray()), 87)) != 0) return r;
        if ((r = Expect<MarshalDirectiveException>(() => Refused.MultiByVal(new WithMultiByVal()), 88)) != 0) return r;
        Inner i = new Inner();
        if ((r = Expect<MarshalDirectiveException>(() => Refused.StructByRef(ref i), 89)) != 0) return r;
        if ((r = Expect<TypeLoadException>(() => Refused.OverlapRef(new Overlap()), 90)) != 0) return r;
        // a bare native pointer has no length to make an array of
        if ((r = Expect<MarshalDirectiveException>(() => Refused.cv_ret_static().Length, 91)) != 0) return r;
        // refused before the native function runs
        int calls = Refused.cv_count();
        if ((r = Expect<MarshalDirectiveException>(() => Refused.VBByValue("a"), 92)) != 0) return r;
        if (Refused.cv_count() != calls) return 93;
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = Strings()) != 0) return r;
        if ((r = Builders()) != 0) return r;
        if ((r = Arrays()) != 0) return r;
        if ((r = Structures()) != 0) return r;
        if ((r = Handles()) != 0) return r;
        if ((r = AsAnyAndCustom()) != 0) return r;
        if ((r = RefusedCalls()) != 0) return r;
        return 100;
    }
}
