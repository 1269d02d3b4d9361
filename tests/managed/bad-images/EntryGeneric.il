// The entry point is a generic method: there is no instantiation to run.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly EntryGeneric { .ver 1:0:0:0 }
.module EntryGeneric.exe
.class public abstract auto ansi sealed P extends [mscorlib]System.Object
{
    .method public static int32 Main<T>() cil managed
    {
        .entrypoint
        .maxstack 1
        ldc.i4.0
        ret
    }
}
