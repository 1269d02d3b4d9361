// The entry point is abstract: it has no body.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly EntryAbstract { .ver 1:0:0:0 }
.module EntryAbstract.exe
.class public abstract auto ansi P extends [mscorlib]System.Object
{
    .method public hidebysig newslot abstract virtual static int32 Main() cil managed
    {
        .entrypoint
    }
}
