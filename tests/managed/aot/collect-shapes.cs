// Collection fixture: MethodSpec instances (closed and open), a TypeSpec instance, a value type the
// compiler's array initializer nests in <PrivateImplementationDetails>, a marshallable struct and a
// callback exported under a symbol name.
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using Orva;

public delegate int IntCallback(int x);

public class Box<T>
{
    public T Value;
    public Box(T v) { Value = v; }
    public T Get() { return Value; }
}

// Value-type instances are never shared: each nesting is an instance of its own.
public struct Cell<T>
{
    public T Value;
    public T Get() { return Value; }
}

// A generic class with a static constructor: a static field's address in compiled code needs it.
public class Counter<T>
{
    public static int Count = Start();
    static int Start() { return 1; }
}

public abstract class Shape
{
    public abstract int Area();
}

public struct Pair
{
    public int A;
    public int B;
}

public static class Shapes
{
    static readonly int[] table = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };

    [DllImport("libc", EntryPoint = "abs")]
    public static extern int Abs(int x);

    // An import name that is no symbol name: never written into the assembler text.
    [DllImport("libc", EntryPoint = "abs\n\t.globl injected")]
    public static extern int BadAbs(int x);

    [MethodImpl(MethodImplOptions.NoInlining)]
    public static T Id<T>(T x) { return x; }

    // An internal call no runtime provides: only its wrapper (with "full") can be compiled.
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int Icall(int x);

    public static int Twice<T>(T x) { return Id<T>(x) != null ? 2 : 0; }

    public static int Closed() { return Id<int>(3) + (int) Id<long>(4L); }

    public static int UseBox() { Box<double> b = new Box<double>(1.5); return (int) Unbox(b); }

    // Box<double> reaches the closure as a parameter type.
    public static double Unbox(Box<double> b) { return b.Get(); }

    // Box<float> appears only as a TypeSpec, in no signature and no local.
    public static int TypeSpecOnly() { return new Box<float>(2f).Get() > 1f ? 1 : 0; }

    [OrvaPInvokeCallback(typeof(IntCallback), ExportSymbol = "shapes_callback")]
    public static int Callback(int x) { return x + 1; }

    public static int Main()
    {
        Pair p;
        p.A = table[0];
        p.B = Closed() + UseBox() + Twice<string>("s");
        return p.A + p.B == 12 ? 0 : 1;
    }
}
