// A byte local written with a whole 32-bit argument: the runtime keeps all 32 bits in it, so
// its declared type proves no bound and the access through it keeps its check. Main returns
// 100 when the access reads the truncated index or raises IndexOutOfRangeException.
.assembly extern mscorlib {}
.assembly AbcSmallLocal {}
.class public auto ansi abstract sealed AbcSmallLocal extends [mscorlib]System.Object
{
  .method static int32 Index(int32 v, int32 n) cil managed noinlining
  {
    .maxstack 4
    .locals init (uint8 b, int32[] t, int32 s, int32 i)
    ldc.i4 256
    newarr [mscorlib]System.Int32
    stloc.1
    ldloc.1
    ldc.i4 0x34
    ldc.i4.7
    stelem.i4
    ldarg.0
    stloc.0
    ldc.i4.0
    stloc.2
    ldc.i4.0
    stloc.3
    br.s COND
  BODY:
    ldloc.2
    ldloc.1
    ldloc.0
    ldelem.i4
    add
    stloc.2
    ldloc.3
    ldc.i4.1
    add
    stloc.3
  COND:
    ldloc.3
    ldarg.1
    blt.s BODY
    ldloc.2
    ret
  }

  .method public static int32 Main() cil managed
  {
    .entrypoint
    .maxstack 2
    .locals init (int32 r)
    .try {
      ldc.i4 0x1234
      ldc.i4.1
      call int32 AbcSmallLocal::Index(int32, int32)
      stloc.0
      leave.s CHECK
    } catch [mscorlib]System.IndexOutOfRangeException {
      pop
      ldc.i4.7
      stloc.0
      leave.s CHECK
    }
  CHECK:
    ldloc.0
    ldc.i4.7
    beq.s OK
    ldc.i4.1
    ret
  OK:
    ldc.i4 100
    ret
  }
}
