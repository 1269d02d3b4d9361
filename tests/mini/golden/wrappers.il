// One wrapper of each kind the marshalling layer builds for ordinary code: P/Invoke with a
// scalar and with a string to convert, an internal call that has no implementation, the
// runtime-invoke wrappers of a static and an instance method, the array-store wrappers and a
// JIT helper's wrapper (wrappers.options lists the switches).
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly wrappers { .ver 1:0:0:0 }
.module wrappers.dll

.class public auto ansi Golden.Native extends [mscorlib]System.Object
{
    .method public static pinvokeimpl("libc.so.6" cdecl) int32 abs(int32 v) cil managed preservesig
    {
    }

    .method public static pinvokeimpl("libc.so.6" as "strlen" ansi cdecl) native uint Length(string s) cil managed preservesig
    {
    }

    .method public static int32 Missing(object o) cil managed internalcall
    {
    }

    .method public static int32 Twice(int32 v, object o) cil managed
    {
        .maxstack 8
        ldarg.0
        ldarg.0
        add
        ret
    }

    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        .maxstack 8
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }
}
