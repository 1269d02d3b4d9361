// Methods and structures whose wrappers and native layouts the marshalling tests inspect.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MarshalFixture
{
    public enum Color { Red, Green }

    // Owns native buffers through two of its fields; the UTF-16 one points into a managed string.
    [StructLayout(LayoutKind.Sequential)]
    public struct OwnsBuffers
    {
        [MarshalAs(UnmanagedType.LPStr)] public string Utf8;
        [MarshalAs(UnmanagedType.BStr)] public string Bstr;
        [MarshalAs(UnmanagedType.LPWStr)] public string Utf16;
        public int Number;
    }

    public struct Point
    {
        public int X, Y;
        public int Sum() { return X + Y; }
    }

    public class Holder
    {
        public int Sum() { return 0; }
        public virtual int Twice(int a) { return a + a; }
    }

    public class Invoke
    {
        public static void F(bool b) { }
        public static void G(byte b) { }
        public static void H(string s) { }
        public static void K(object o) { }
        public static void E(Color c) { }
        public static void I(int i) { }
        public static int Add(int a, string s) { return a; }
        public static Point MakePoint() { return new Point(); }
        public static ref int First(int[] a) { return ref a[0]; }
        public static int Nullable(ref int? n) { return 0; }
    }

    public class Statics1 { public static int X; static Statics1() { X = 1; } }
    public class Statics2 { public static int Y; static Statics2() { Y = 2; } }

    public class Calls
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int IcallStatic(int a, int b);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern int IcallInstance(int a);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void IcallUnbound();
    }

    public static class Native
    {
        [DllImport("libmarshaltest.so")] public static extern sbyte I1(sbyte a);
        [DllImport("libmarshaltest.so")] public static extern byte U1(byte a);
        [DllImport("libmarshaltest.so")] public static extern short I2(short a);
        [DllImport("libmarshaltest.so")] public static extern ushort U2(ushort a);
        [DllImport("libmarshaltest.so")] public static extern int I4(int a);
        [DllImport("libmarshaltest.so")] public static extern uint U4(uint a);
        [DllImport("libmarshaltest.so")] public static extern long I8(long a);
        [DllImport("libmarshaltest.so")] public static extern ulong U8(ulong a);
        [DllImport("libmarshaltest.so")] public static extern float R4(float a);
        [DllImport("libmarshaltest.so")] public static extern double R8(double a);
        [DllImport("libmarshaltest.so")] public static extern IntPtr Ptr(IntPtr a);
        [DllImport("libmarshaltest.so")] public static extern char Chr(char a);
        [DllImport("libmarshaltest.so")] public static extern bool Bool(bool a);
        [DllImport("libmarshaltest.so")] public static extern int VBool([MarshalAs(UnmanagedType.VariantBool)] ref bool a);
        [DllImport("libmarshaltest.so")] public static extern Color Enum(Color a);
        [DllImport("libmarshaltest.so", CallingConvention = CallingConvention.StdCall)] public static extern int StdAdd(int a, int b);
        [DllImport("libmarshaltest.so", SetLastError = true)] public static extern int SetErrno(int e);
        [DllImport("libmarshaltest.so")] public static extern Point RetPoint(Point p);
        [DllImport("libmarshaltest.so")] public static extern int TakesString(string s);
        [DllImport("libmarshaltest.so")] public static extern int TakesTypedRef(TypedReference r);
        [DllImport("libmarshaltest.so", EntryPoint = "TakesString")]
        public static extern int TakesAnsiBStr([MarshalAs(UnmanagedType.AnsiBStr)] string s);
        [DllImport("no_such_library_here")] public static extern int Missing(int a);
        [DllImport("libc.so.6", EntryPoint = "no_such_entry_point")] public static extern int MissingEntry();
    }

    [StructLayout(LayoutKind.Sequential)] public struct ByteInt { public byte A; public int B; }
    [StructLayout(LayoutKind.Sequential, Pack = 1)] public struct ByteIntPacked { public byte A; public int B; }
    [StructLayout(LayoutKind.Sequential)] public struct LongByte { public long A; public byte B; }
    [StructLayout(LayoutKind.Sequential)] public struct WithBool { public bool B; }
    [StructLayout(LayoutKind.Sequential)] public struct WithVariantBool { [MarshalAs(UnmanagedType.VariantBool)] public bool B; }
    [StructLayout(LayoutKind.Sequential)] public struct WithI1Bool { [MarshalAs(UnmanagedType.I1)] public bool B; }
    [StructLayout(LayoutKind.Explicit, Size = 16)] public struct Explicit16 { [FieldOffset(0)] public int A; [FieldOffset(4)] public short B; }
    [StructLayout(LayoutKind.Explicit)] public struct ExplicitPlain { [FieldOffset(0)] public int A; [FieldOffset(2)] public short B; [FieldOffset(6)] public byte C; }
    [StructLayout(LayoutKind.Sequential)] public struct Nested { public byte C; public ByteInt Inner; public short S; }
    [StructLayout(LayoutKind.Sequential)] public struct Six { public short A, B, C; }
    [StructLayout(LayoutKind.Sequential)] public class Node { public int V; public Node Next; }
    [StructLayout(LayoutKind.Sequential)] public struct BadNative { [MarshalAs(UnmanagedType.Currency)] public bool A; }

    // Native function pointers called through delegates of these types.
    public delegate int NativeAdd(int a, int b);
    public delegate int NativeText([MarshalAs(UnmanagedType.LPWStr)] string s, [MarshalAs(UnmanagedType.I1)] bool b);
}
