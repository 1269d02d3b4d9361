// A library with one method the JIT refuses: it pops from an empty stack.
.assembly extern mscorlib {}
.assembly Broken {}
.module Broken.dll

.class public auto ansi beforefieldinit Broken extends [mscorlib]System.Object
{
  .method public static int32 Fine() cil managed
  {
    ldc.i4.1
    ret
  }

  .method public static void PopsNothing() cil managed
  {
    pop
    ret
  }
}
