// An internal call reached through "call" (no null check of its own) on a null receiver: its
// wrapper throws NullReferenceException before the native function runs. Returns 100.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly nullcall { .ver 1:0:0:0 }
.module nullcall.exe

.class public auto ansi Program extends [mscorlib]System.Object
{
    .method public static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 2
        .try {
            ldnull
            call instance class [mscorlib]System.Type [mscorlib]System.Object::GetType()
            pop
            leave FAIL
        } catch [mscorlib]System.NullReferenceException {
            pop
            leave OK
        }
    FAIL:
        ldc.i4.1
        ret
    OK:
        ldc.i4 100
        ret
    }
}
