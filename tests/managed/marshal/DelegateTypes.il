// Delegate types the callback program needs and C# cannot declare: calling conventions from
// return-type modifiers (stdcall; stdcall then cdecl, where the last one holds), and an
// open-instance delegate, which C# never builds. The assembler writes a type's modifiers in the
// reverse of their order here, so CdeclBinOp's signature holds CallConvStdcall first.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly DelegateTypes { .ver 1:0:0:0 }
.module DelegateTypes.dll

.class public auto ansi sealed StdBinOp extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object 'object', native int 'method') runtime managed {}
    .method public hidebysig newslot virtual instance int32 modopt([mscorlib]System.Runtime.CompilerServices.CallConvStdcall) Invoke(int32 a, int32 b) runtime managed {}
}

.class public auto ansi sealed CdeclBinOp extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object 'object', native int 'method') runtime managed {}
    .method public hidebysig newslot virtual instance int32 modopt([mscorlib]System.Runtime.CompilerServices.CallConvCdecl) modopt([mscorlib]System.Runtime.CompilerServices.CallConvStdcall) Invoke(int32 a, int32 b) runtime managed {}
}

.class public auto ansi beforefieldinit Holder extends [mscorlib]System.Object
{
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }
    .method public hidebysig instance int32 Get() cil managed
    {
        ldc.i4.7
        ret
    }
    .method public hidebysig static class [mscorlib]System.Func`2<class Holder, int32> OpenGet() cil managed
    {
        ldnull
        ldftn instance int32 Holder::Get()
        newobj instance void class [mscorlib]System.Func`2<class Holder, int32>::.ctor(object, native int)
        ret
    }
}

// Targets of VTableFixup slots: a static method, and a virtual one with an override.
.class public auto ansi beforefieldinit Shape extends [mscorlib]System.Object
{
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }
    .method public hidebysig newslot virtual instance int32 Area(int32 x) cil managed
    {
        ldarg.1
        ret
    }
    .method public hidebysig static int32 Twice(int32 x) cil managed
    {
        ldarg.0
        ldc.i4.2
        mul
        ret
    }
}

.class public auto ansi beforefieldinit Square extends Shape
{
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void Shape::.ctor()
        ret
    }
    .method public hidebysig virtual instance int32 Area(int32 x) cil managed
    {
        ldarg.1
        ldarg.1
        mul
        ret
    }
}

// Delegates the host builds itself, in forms no compiler emits: an instance method closed over a
// null receiver, and an open-instance delegate over a virtual method.
.class public auto ansi sealed IntOp extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object 'object', native int 'method') runtime managed {}
    .method public hidebysig newslot virtual instance int32 Invoke(int32 x) runtime managed {}
}

.class public auto ansi sealed OpenOp extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object 'object', native int 'method') runtime managed {}
    .method public hidebysig newslot virtual instance int32 Invoke(class Shape s, int32 x) runtime managed {}
}

.class public auto ansi beforefieldinit Loose extends [mscorlib]System.Object
{
    // 1000 + x with a null receiver, -1 with any other.
    .method public hidebysig instance int32 NoThis(int32 x) cil managed
    {
        ldarg.0
        brfalse.s Null
        ldc.i4.m1
        ret
    Null:
        ldarg.1
        ldc.i4 1000
        add
        ret
    }
    // Managed code calls a delegate through its invoke code, which its first call replaces.
    .method public hidebysig static int32 CallOpen(class OpenOp d, class Shape s, int32 x) cil managed
    {
        ldarg.0
        ldarg.1
        ldarg.2
        callvirt instance int32 OpenOp::Invoke(class Shape, int32)
        ret
    }
}
