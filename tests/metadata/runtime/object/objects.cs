// Classes whose layout the object model's tests rely on: explicit offsets put the reference
// words where the descriptor limits lie (a field offset counts from the end of the 8-byte header).
using System;
using System.Runtime.InteropServices;

namespace ObjectFixtures
{
    [StructLayout(LayoutKind.Explicit)]
    public class RefAtWord5 { [FieldOffset(12)] public object r; [FieldOffset(16)] public int end; }

    [StructLayout(LayoutKind.Explicit)]
    public class RefAtWord28 { [FieldOffset(104)] public object r; [FieldOffset(108)] public int end; }

    [StructLayout(LayoutKind.Explicit)]
    public class RefAtWord29 { [FieldOffset(108)] public object r; [FieldOffset(112)] public int end; }

    [StructLayout(LayoutKind.Explicit)]
    public class RefAtWord40 { [FieldOffset(152)] public object r; [FieldOffset(156)] public int end; }

    // More than the 128-word local bitmap.
    [StructLayout(LayoutKind.Explicit)]
    public class RefAtWord150 { [FieldOffset(8)] public string s; [FieldOffset(592)] public object r; [FieldOffset(600)] public int end; }

    [StructLayout(LayoutKind.Sequential)]
    public class WithNativeUInt { public int a; public UIntPtr u; public IntPtr i; }

    [StructLayout(LayoutKind.Sequential)]
    public struct Pair { public int a; public int b; }

    [StructLayout(LayoutKind.Sequential)]
    public struct Triple { public short a; public short b; public short c; }

    [StructLayout(LayoutKind.Sequential)]
    public struct RefPair { public int n; public string s; }

    // A value-type field with references inside: its words are marked at the holder's offsets.
    [StructLayout(LayoutKind.Sequential)]
    public class HoldsRefPair { public int x; public RefPair p; public object o; }

    public class PlainData { public int a; public long b; }

    public class Statics
    {
        public static object s1;
        public static int i;
        public static string s2;
        public const int Literal = 7;
    }

    public interface IShape { int Corners(); }
    public interface IUnused { }
    public class Square : IShape { public int Corners() { return 4; } }
    public class Cube : Square { }

    public interface IProducer<out T> { T Get(); }
    public class StringProducer : IProducer<string> { public string Get() { return "literal of the fixtures"; } }

    public delegate T Maker<out T>();

    public class Finalizable { ~Finalizable() { } }

    public class NullableHolder { public int? ni; public Pair? np; public RefPair? nr; }
}
