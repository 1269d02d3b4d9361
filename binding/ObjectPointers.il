// The two conversions between a managed reference and its address that C# cannot write. The
// collector never moves objects, so an address stays valid while the object is reachable from
// elsewhere (a native caller's stack, a field). Assembled as a module of tovik.dll.
.assembly extern mscorlib { .ver 2:0:0:0 }
.module 'tovik-pointers.netmodule'

.class private abstract sealed auto ansi Tovik.ObjCRuntime.ObjectPointers extends [mscorlib]System.Object
{
    // The reference's bits, read through the argument's own address.
    .method assembly hidebysig static native int ToPointer(object o) cil managed
    {
        .maxstack 1
        ldarga.s o
        ldind.i
        ret
    }

    // The reference whose bits are p; IntPtr.Zero gives null.
    .method assembly hidebysig static object FromPointer(native int p) cil managed
    {
        .maxstack 1
        ldarga.s p
        ldind.ref
        ret
    }
}
