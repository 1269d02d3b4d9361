// The entry point is an instance method: there is no object to call it on. The assembler refuses
// to mark one, so the build points the header's entry token at Run (the first MethodDef).
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly EntryInstance { .ver 1:0:0:0 }
.module EntryInstance.exe
.class public auto ansi P extends [mscorlib]System.Object
{
    .method public instance int32 Run() cil managed
    {
        .maxstack 1
        ldc.i4.0
        ret
    }

    .method public static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 1
        ldc.i4.0
        ret
    }
}
