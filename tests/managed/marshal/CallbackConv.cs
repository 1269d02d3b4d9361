// Callbacks whose parameters and results need conversion: strings, StringBuilders, arrays,
// structures and classes with layout, handed to managed code by C (libdelegatetest.so) and
// handed back. Returns 100, or the number of the first failed case.
using System;
using System.Runtime.InteropServices;
using System.Text;

struct Inner { public int A; public short B; }

struct NB
{
    public bool Flag;
    public string Name;
    public Inner Inner;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 8)] public string Tag;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public int[] Vals;
    [MarshalAs(UnmanagedType.LPWStr)] public string Wide;
}

struct BI { public bool B; public int I; }

[StructLayout(LayoutKind.Sequential)]
class NC { public int X; public string S; }

class AutoClass { public int X = 1; }

class Handle : SafeHandle
{
    public Handle() : base(IntPtr.Zero, true) { }
    public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
    protected override bool ReleaseHandle() { return true; }
}

delegate int StrIn(string s);
delegate int WStrIn([MarshalAs(UnmanagedType.LPWStr)] string s);
delegate string StrRet(int i);
[return: MarshalAs(UnmanagedType.LPWStr)] delegate string WStrRet(int i);
delegate void StrRef(ref string s);
delegate void WStrRef([MarshalAs(UnmanagedType.LPWStr)] ref string s);
delegate void OutInt(out int x);
delegate int BuilderIn(StringBuilder sb);
delegate int IntArrayIn([MarshalAs(UnmanagedType.LPArray, SizeParamIndex = 1)] int[] a, int n);
delegate void IntArrayOut([Out, MarshalAs(UnmanagedType.LPArray, SizeParamIndex = 1)] int[] a, short n);
delegate int StrArrayIn([MarshalAs(UnmanagedType.LPArray, SizeConst = 3)] string[] a);
delegate void StrArrayOut([Out, MarshalAs(UnmanagedType.LPArray, SizeParamIndex = 1)] string[] a, int n);
delegate string[] StrArrayRet(int n);
delegate int StructIn(NB nb);
delegate void StructRef(ref NB nb);
delegate NB StructRet(int i);
delegate BI BIRet(int i);
delegate int ClassInOut([In, Out] NC c);
delegate void ClassRef(ref NC c);
delegate NC ClassRet(int i);

// Declarations the callback steps refuse: each call throws, nothing stops the process.
delegate int ByRefArray(ref int[] a, int n);
delegate int NoMarshalAs(int[] a, int n);
delegate int NotLPArray([MarshalAs(UnmanagedType.SafeArray)] int[] a, int n);
delegate int NoSize([MarshalAs(UnmanagedType.LPArray)] int[] a, int n);
delegate int IndexOutOfRange([MarshalAs(UnmanagedType.LPArray, SizeParamIndex = 5)] int[] a, int n);
delegate int IndexNamesString([MarshalAs(UnmanagedType.LPArray, SizeParamIndex = 1)] int[] a, string n);
delegate int StructArray([MarshalAs(UnmanagedType.LPArray, SizeParamIndex = 1)] NB[] a, int n);
delegate int SafeHandleParam(Handle h, int n);
delegate int ByRefDelegate(ref StrIn d, int n);
delegate int AutoLayout(AutoClass c, int n);
delegate int IntFn(int n);

static class Lib
{
    const string L = "libdelegatetest.so";
    [DllImport(L)] public static extern int cc_lpstr(StrIn f);
    [DllImport(L)] public static extern int cc_lpwstr(WStrIn f);
    [DllImport(L)] public static extern int cc_str_ret(StrRet f, int n);
    [DllImport(L)] public static extern int cc_wstr_ret(WStrRet f, int n);
    [DllImport(L)] public static extern int cc_str_ref(StrRef f);
    [DllImport(L)] public static extern int cc_wstr_ref(WStrRef f);
    [DllImport(L)] public static extern int cc_out_int(OutInt f);
    [DllImport(L)] public static extern int cc_builder(BuilderIn f);
    [DllImport(L)] public static extern int cc_int_array_in(IntArrayIn f);
    [DllImport(L)] public static extern int cc_int_array_out(IntArrayOut f);
    [DllImport(L)] public static extern int cc_str_array_in(StrArrayIn f);
    [DllImport(L)] public static extern int cc_str_array_out(StrArrayOut f);
    [DllImport(L)] public static extern int cc_str_array_ret(StrArrayRet f);
    [DllImport(L)] public static extern int cc_struct_in(StructIn f);
    [DllImport(L)] public static extern int cc_struct_ref(StructRef f);
    [DllImport(L)] public static extern int cc_struct_ret(StructRet f, int n);
    [DllImport(L)] public static extern int cc_bi_ret(BIRet f, int n);
    [DllImport(L)] public static extern int cc_bi_eax(BIRet f);
    [DllImport(L)] public static extern int cc_class_inout(ClassInOut f);
    [DllImport(L)] public static extern int cc_class_ref(ClassRef f);
    [DllImport(L)] public static extern int cc_class_ret(ClassRet f);
    [DllImport(L)] public static extern int cc_call2(IntPtr f);
    [DllImport(L)] public static extern int cc_call2_ptr(IntPtr f);
    [DllImport(L)] public static extern int cc_on_small_stack(IntFn f);
    [DllImport(L)] public static extern int cc_count_strings(string[] a);
}

static class Program
{
    static readonly string Emoji = "\u00e9\u20ac\U0001F600";

    static int StrArraySum(string[] a)
    {
        return a.Length == 3 && a[0] == "ab" && a[1] == null && a[2] == "\u20ac" ? 1 : 0;
    }

    static NB Changed()
    {
        NB nb = new NB();
        nb.Flag = false;
        nb.Name = "changed";
        nb.Inner.A = 99;
        nb.Inner.B = 5;
        nb.Tag = "zz";
        nb.Vals = new int[] { 9, 8, 7, 6 };
        nb.Wide = "W";
        return nb;
    }

    static bool IsFilled(NB nb, string name)
    {
        return nb.Flag && nb.Name == name && nb.Inner.A == 7 && nb.Inner.B == -3 && nb.Tag == "tagtag" &&
               nb.Vals != null && nb.Vals.Length == 4 && nb.Vals[0] == 1 && nb.Vals[3] == 4 && nb.Wide == "w\u00e9";
    }

    // One refused declaration: its call throws MarshalDirectiveException with the text.
    static int Refused(Delegate d, string text, bool pointer)
    {
        IntPtr f = Marshal.GetFunctionPointerForDelegate(d);
        try {
            if (pointer)
                Lib.cc_call2_ptr(f);
            else
                Lib.cc_call2(f);
        } catch (MarshalDirectiveException e) {
            if (text == null || e.Message == text)
                return 0;
            Console.WriteLine("refused {0}: {1}", d.GetType().Name, e.Message);
            return 1;
        }
        Console.WriteLine("refused {0}: no exception", d.GetType().Name);
        return 1;
    }

    static int Main()
    {
        // 1-7: strings.
        if (Lib.cc_lpstr(s => s == null ? 1 : s == Emoji ? 1 : 100) != 3) return 1;
        if (Lib.cc_lpwstr(s => s == "h\u00e9llo w\u20acrld" ? 1 : 0) != 1) return 2;
        if (Lib.cc_str_ret(i => i < 0 ? null : "v" + i, 10000) != 1) return 3;
        if (Lib.cc_wstr_ret(i => new string('\u20ac', i % 7), 10000) != 1) return 4;
        if (Lib.cc_str_ref((ref string s) => { s = s + "-out"; }) != 1) return 5;
        if (Lib.cc_wstr_ref((ref string s) => { s = s + "-\u20ac"; }) != 1) return 6;
        if (Lib.cc_out_int((out int x) => { x = 42; }) != 1) return 7;

        // 8: a StringBuilder sees the native text.
        if (Lib.cc_builder(sb => sb.ToString() == "hello \u00e9" ? 1 : 0) != 1) return 8;

        // 9-13: arrays sized by a parameter or a constant, in, out and returned.
        IntArrayIn sum = (a, n) => {
            if (a == null) return -1;
            int t = 0;
            foreach (int v in a) t += v;
            return a.Length == n ? t : -2;
        };
        if (Lib.cc_int_array_in(sum) != 1) return 9;
        if (Lib.cc_int_array_out((a, n) => { for (int i = 0; i < a.Length; i++) a[i] = i * i; }) != 1) return 10;
        if (Lib.cc_str_array_in(StrArraySum) != 1) return 11;
        if (Lib.cc_str_array_out((a, n) => { for (int i = 0; i < n; i++) a[i] = "s" + i; }) != 1) return 12;
        StrArrayRet ret = n => {
            if (n < 0) return null;
            string[] r = new string[n];
            for (int i = 0; i < n; i += 2) r[i] = "r" + i;
            return r;
        };
        if (Lib.cc_str_array_ret(ret) != 1) return 13;

        // 14-17: a non-blittable structure by value, by reference and as a result.
        if (Lib.cc_struct_in(nb => IsFilled(nb, "n\u00e9") ? 1 : 0) != 1) return 14;
        if (Lib.cc_struct_ref((ref NB nb) => { if (IsFilled(nb, "old")) nb = Changed(); }) != 1) return 15;
        if (Lib.cc_struct_ret(i => Changed(), 2000) != 1) return 16;
        BIRet bi = i => new BI { B = (i & 1) != 0, I = i * 5 };
        if (Lib.cc_bi_ret(bi, 100000) != 1 || Lib.cc_bi_eax(bi) != 1) return 17;

        // 18-20: classes with layout: [In, Out] by value, replaced by reference, returned.
        ClassInOut inout = c => {
            if (c == null) return 2;
            if (c.X != 11 || c.S != "class") return 0;
            c.X++;
            c.S += "!";
            return 1;
        };
        if (Lib.cc_class_inout(inout) != 1) return 18;
        if (Lib.cc_class_ref((ref NC c) => { c = new NC { X = c.X + 1, S = c.S + "+" }; }) != 1) return 19;
        if (Lib.cc_class_ret(i => i < 0 ? null : new NC { X = i, S = "ret" + i }) != 1) return 20;

        // 21: each refused declaration throws its text at the call; the process goes on.
        int bad = 0;
        bad += Refused(new ByRefArray((ref int[] a, int n) => 0), "Byref array marshalling to managed code is not implemented.", false);
        bad += Refused(new NoMarshalAs((a, n) => 0), "[MarshalAs] attribute required to marshal arrays to managed code.", false);
        bad += Refused(new NotLPArray((a, n) => 0), "Non LPArray marshalling of arrays to managed code is not implemented.", false);
        bad += Refused(new NoSize((a, n) => 0),
                       "Either SizeConst or SizeParamIndex should be specified when marshalling arrays to managed code.", false);
        bad += Refused(new IndexOutOfRange((a, n) => 0), "Array size control parameter index is out of range.", false);
        bad += Refused(new IndexNamesString((a, n) => 0), "Array size control parameter must be an integral type.", false);
        bad += Refused(new StructArray((a, n) => 0),
                       "Marshalling of non-string and non-blittable arrays to managed code is not implemented.", true);
        bad += Refused(new SafeHandleParam((h, n) => 0), null, true);
        bad += Refused(new ByRefDelegate((ref StrIn d, int n) => 0), "Byref marshalling of delegates is not implemented.", true);
        bad += Refused(new AutoLayout((c, n) => 0), "The type `.AutoClass' layout needs to be Sequential or Explicit", true);
        if (bad != 0) return 21;
        // the siblings still work
        if (Lib.cc_int_array_in(sum) != 1) return 22;

        // 23: a thread with a small stack passes a big string array: its native copy is no
        // stack memory
        IntFn big = n => {
            string[] a = new string[n];
            for (int i = 0; i < n; i++) a[i] = "x";
            return Lib.cc_count_strings(a);
        };
        if (Lib.cc_on_small_stack(big) != 200000) return 23;
        return 100;
    }
}
