// A class with three attributes of which the middle one's blob cannot be decoded (a string
// length past the blob's end): the debugger's attribute list leaves it out.
.assembly extern mscorlib {}
.assembly BadAttrs {}
.module BadAttrs.dll

.class public auto ansi beforefieldinit BadAttrs.Holder extends [mscorlib]System.Object {
  .custom instance void [mscorlib]System.ObsoleteAttribute::.ctor(string) = ( 01 00 02 6F 6B 00 00 )
  .custom instance void [mscorlib]System.ObsoleteAttribute::.ctor(string) = ( 01 00 05 41 )
  .custom instance void [mscorlib]System.ObsoleteAttribute::.ctor() = ( 01 00 00 00 )
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed {
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
}
