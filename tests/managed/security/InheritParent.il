// A parent class carrying an inheritance demand, for the code-access mode's class loading.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly InheritParent { .ver 1:0:0:0 }
.module InheritParent.dll

.class public auto ansi beforefieldinit Sec.DemandingParent extends [mscorlib]System.Object
{
  .permissionset inheritcheck = (50 49)
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
}
