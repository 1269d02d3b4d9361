.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly throwaway { .ver 1:0:0:0 }
.module throwaway.dll

.class public auto ansi Probe extends [mscorlib]System.Object
{
    .method public static int32 Answer() cil managed
    {
        .maxstack 1
        ldc.i4.s 42
        ret
    }
}
