// Interfaces for the IMT tests: twenty methods over nineteen slots must share one, and a
// generic interface method.
.assembly extern mscorlib {}
.assembly imtfix {}
.module imtfix.dll

.class interface public abstract auto ansi Fixtures.Imt.IA {
  .method public hidebysig newslot abstract virtual instance int32 A0() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A1() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A2() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A3() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A4() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A5() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A6() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A7() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A8() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 A9() cil managed {}
}
.class interface public abstract auto ansi Fixtures.Imt.IB {
  .method public hidebysig newslot abstract virtual instance int32 B0() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B1() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B2() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B3() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B4() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B5() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B6() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B7() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B8() cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 B9() cil managed {}
}
.class public auto ansi beforefieldinit Fixtures.Imt.Both extends [mscorlib]System.Object implements Fixtures.Imt.IA, Fixtures.Imt.IB {
  .method public hidebysig newslot virtual final instance int32 A0() cil managed { ldc.i4 0 ret }
  .method public hidebysig newslot virtual final instance int32 A1() cil managed { ldc.i4 1 ret }
  .method public hidebysig newslot virtual final instance int32 A2() cil managed { ldc.i4 2 ret }
  .method public hidebysig newslot virtual final instance int32 A3() cil managed { ldc.i4 3 ret }
  .method public hidebysig newslot virtual final instance int32 A4() cil managed { ldc.i4 4 ret }
  .method public hidebysig newslot virtual final instance int32 A5() cil managed { ldc.i4 5 ret }
  .method public hidebysig newslot virtual final instance int32 A6() cil managed { ldc.i4 6 ret }
  .method public hidebysig newslot virtual final instance int32 A7() cil managed { ldc.i4 7 ret }
  .method public hidebysig newslot virtual final instance int32 A8() cil managed { ldc.i4 8 ret }
  .method public hidebysig newslot virtual final instance int32 A9() cil managed { ldc.i4 9 ret }
  .method public hidebysig newslot virtual final instance int32 B0() cil managed { ldc.i4 10 ret }
  .method public hidebysig newslot virtual final instance int32 B1() cil managed { ldc.i4 11 ret }
  .method public hidebysig newslot virtual final instance int32 B2() cil managed { ldc.i4 12 ret }
  .method public hidebysig newslot virtual final instance int32 B3() cil managed { ldc.i4 13 ret }
  .method public hidebysig newslot virtual final instance int32 B4() cil managed { ldc.i4 14 ret }
  .method public hidebysig newslot virtual final instance int32 B5() cil managed { ldc.i4 15 ret }
  .method public hidebysig newslot virtual final instance int32 B6() cil managed { ldc.i4 16 ret }
  .method public hidebysig newslot virtual final instance int32 B7() cil managed { ldc.i4 17 ret }
  .method public hidebysig newslot virtual final instance int32 B8() cil managed { ldc.i4 18 ret }
  .method public hidebysig newslot virtual final instance int32 B9() cil managed { ldc.i4 19 ret }
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed { ldarg.0 call instance void [mscorlib]System.Object::.ctor() ret }
}
.class interface public abstract auto ansi Fixtures.Imt.IGen {
  .method public hidebysig newslot abstract virtual instance !!T Pick<T>(!!T x) cil managed {}
  .method public hidebysig newslot abstract virtual instance int32 Plain() cil managed {}
}
.class public auto ansi beforefieldinit Fixtures.Imt.Gen extends [mscorlib]System.Object implements Fixtures.Imt.IGen {
  .method public hidebysig newslot virtual final instance !!T Pick<T>(!!T x) cil managed { ldarg.1 ret }
  .method public hidebysig newslot virtual final instance int32 Plain() cil managed { ldc.i4.1 ret }
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed { ldarg.0 call instance void [mscorlib]System.Object::.ctor() ret }
}
