// Run-time vtables and static data: statics of every kind, RVA data (good and refused),
// class constructors (their bodies are C callbacks of the tests' invoke double), interfaces,
// and a class that fails.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly rtvtables { .ver 1:0:0:0 }
.module rtvtables.dll

.namespace Fixtures.RT
{
    .class interface public abstract auto ansi IFirst
    {
        .method public hidebysig newslot abstract virtual instance void A() cil managed {}
        .method public hidebysig newslot abstract virtual instance void B() cil managed {}
    }

    .class interface public abstract auto ansi ISecond
    {
        .method public hidebysig newslot abstract virtual instance void C() cil managed {}
    }

    .class public auto ansi Both extends [mscorlib]System.Object implements Fixtures.RT.IFirst, Fixtures.RT.ISecond
    {
        .field public int32 inst
        .field public object obj
        .field public int32* iptr
        .field public valuetype [mscorlib]System.Nullable`1<int32> nullable
        .method public hidebysig newslot virtual final instance void A() cil managed { ret }
        .method public hidebysig newslot virtual final instance void B() cil managed { ret }
        .method public hidebysig newslot virtual final instance void C() cil managed { ret }
        .method public hidebysig specialname rtspecialname instance void .ctor() cil managed { ret }
    }

    // Misses ISecond.C: the class fails to load.
    .class public auto ansi Broken extends [mscorlib]System.Object implements Fixtures.RT.ISecond
    {
        .method public hidebysig specialname rtspecialname instance void .ctor() cil managed { ret }
    }

    .class public auto ansi abstract sealed Statics extends [mscorlib]System.Object
    {
        .field public static int32 number
        .field public static object reference
        .field public static string text
        .field public static float64 real
        .field public static int32* pointer
        .field public static valuetype [mscorlib]System.Nullable`1<int32> maybe
        .field public static literal string greeting = "hello"
        .field public static literal float32 ratio = float32(1.5)
        .field public static literal int32 answer = int32(42)
        .field public static int32 perThread
        .custom instance void [mscorlib]System.ThreadStaticAttribute::.ctor() = ( 01 00 00 00 )
        .field public static object perThreadRef
        .custom instance void [mscorlib]System.ThreadStaticAttribute::.ctor() = ( 01 00 00 00 )
    }

    .class public auto ansi abstract sealed NoStatics extends [mscorlib]System.Object
    {
        .method public static void M() cil managed { ret }
    }

    .class public auto ansi abstract sealed RvaGood extends [mscorlib]System.Object
    {
        .field public static int64 eight at D_EIGHT
        .field public static void* pointer at D_PTR
    }

    .class public auto ansi abstract sealed RvaReference extends [mscorlib]System.Object
    {
        .field public static object obj at D_PTR
    }

    .class public auto ansi abstract sealed WithCctor extends [mscorlib]System.Object
    {
        .field public static int32 counter
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }

    .class public auto ansi abstract sealed Throwing extends [mscorlib]System.Object
    {
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }

    .class public auto ansi abstract sealed X extends [mscorlib]System.Object
    {
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }

    .class public auto ansi abstract sealed Y extends [mscorlib]System.Object
    {
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }

    .class public auto ansi abstract sealed Dying extends [mscorlib]System.Object
    {
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }

    .class public auto ansi abstract sealed Racing extends [mscorlib]System.Object
    {
        .method private hidebysig specialname rtspecialname static void .cctor() cil managed { ret }
    }

    .class public auto ansi Attributed extends [mscorlib]System.Object
    {
        .method public static void Marked() cil managed
        {
            .custom instance void [mscorlib]System.STAThreadAttribute::.ctor() = ( 01 00 00 00 )
            ret
        }
    }
}

.namespace Fixtures.RT
{
    // Entry points of every shape the runtime accepts.
    .class public auto ansi Entry extends [mscorlib]System.Object
    {
        .method public static int32 MainInt(string[] args) cil managed { ldc.i4.0 ret }
        .method public static void MainVoid(string[] args) cil managed { ret }
        .method public static void MainNoArgs() cil managed { ret }
    }
}

.data D_EIGHT = bytearray (01 02 03 04 05 06 07 08)
.data D_PTR = bytearray (11 22 33 44)
