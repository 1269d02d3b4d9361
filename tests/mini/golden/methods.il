// Whole methods through the translator: arithmetic, a loop, a join, calls, strings, fields of
// a structure, an object with a virtual call, try/finally and unreachable code.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly methods { .ver 1:0:0:0 }
.module methods.dll

.class public sequential ansi sealed Golden.Point extends [mscorlib]System.ValueType
{
    .field public int32 x
    .field public int32 y
}

.class public auto ansi Golden.Shape extends [mscorlib]System.Object
{
    .field private int32 sides

    .method public hidebysig specialname rtspecialname instance void .ctor(int32 n) cil managed
    {
        .maxstack 8
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ldarg.0
        ldarg.1
        stfld int32 Golden.Shape::sides
        ret
    }

    .method public hidebysig newslot virtual instance int32 Sides() cil managed
    {
        .maxstack 8
        ldarg.0
        ldfld int32 Golden.Shape::sides
        ret
    }
}

.class public auto ansi abstract sealed Golden.Methods extends [mscorlib]System.Object
{
    .method public static int32 Add(int32 a, int32 b) cil managed
    {
        .maxstack 8
        ldarg.0
        ldarg.1
        add
        ret
    }

    .method public static int64 Widen(int32 a, float64 d) cil managed
    {
        .maxstack 8
        ldarg.0
        conv.i8
        ldarg.1
        conv.i8
        mul
        ret
    }

    .method public static int32 Sum(int32 n) cil managed
    {
        .maxstack 8
        .locals init (int32 i, int32 s)
        br.s Test
    Body: ldloc.1
        ldloc.0
        add
        stloc.1
        ldloc.0
        ldc.i4.1
        add
        stloc.0
    Test: ldloc.0
        ldarg.0
        blt.s Body
        ldloc.1
        ret
    }

    .method public static int32 Choose(bool c, int32 a, int32 b) cil managed
    {
        .maxstack 8
        ldarg.0
        brtrue.s A
        ldarg.2
        br.s Done
    A:  ldarg.1
    Done: ret
    }

    .method public static string Greet(string name) cil managed
    {
        .maxstack 8
        ldstr "Hello, \"world\"\n"
        ldarg.0
        call string [mscorlib]System.String::Concat(string, string)
        ret
    }

    .method public static int32 Length(int32[] a) cil managed
    {
        .maxstack 8
        ldarg.0
        ldlen
        conv.i4
        ldarg.0
        ldc.i4.0
        ldelem.i4
        add
        ret
    }

    .method public static int32 Swap(valuetype Golden.Point p) cil managed
    {
        .maxstack 8
        .locals init (valuetype Golden.Point q)
        ldloca.s q
        ldarga.s p
        ldfld int32 Golden.Point::y
        stfld int32 Golden.Point::x
        ldloc.0
        ldfld int32 Golden.Point::x
        ret
    }

    .method public static int32 Make() cil managed
    {
        .maxstack 8
        ldc.i4.3
        newobj instance void Golden.Shape::.ctor(int32)
        callvirt instance int32 Golden.Shape::Sides()
        ret
    }

    .method public static int32 Guarded(int32 a) cil managed
    {
        .maxstack 8
        .locals init (int32 r)
        .try {
            ldarg.0
            stloc.0
            leave.s Out
        } finally {
            ldloc.0
            ldc.i4.1
            add
            stloc.0
            endfinally
        }
    Out: ldloc.0
        ret
    }

    .method public static object Catching() cil managed
    {
        .maxstack 8
        .locals init (object r)
        .try {
            newobj instance void [mscorlib]System.Object::.ctor()
            stloc.0
            leave.s Out
        } catch [mscorlib]System.Exception {
            pop
            leave.s Out
        }
    Out: ldloc.0
        ret
    }

    // What follows the first ret is reached by no path: it is skipped, invalid as it is.
    .method public static void Unreachable() cil managed
    {
        .maxstack 8
        ret
        pop
        ret
    }
}
