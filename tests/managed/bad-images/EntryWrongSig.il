// The entry point takes an int and returns a string: not a shape a program can start with.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly EntryWrongSig { .ver 1:0:0:0 }
.module EntryWrongSig.exe
.class public abstract auto ansi sealed P extends [mscorlib]System.Object
{
    .method public static string Main(int32 a) cil managed
    {
        .entrypoint
        .maxstack 1
        ldnull
        ret
    }
}
