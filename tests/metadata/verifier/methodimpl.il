// MethodImpl rows whose body differs from its declaration only in how derived its types are:
// a body may take a less derived parameter and return a more derived type, not the reverse.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly methodimpl { .ver 1:0:0:0 }
.module methodimpl.dll

.class interface public abstract auto ansi ITakesString
{
  .method public hidebysig newslot abstract virtual instance void Take(string s) cil managed {}
}
.class interface public abstract auto ansi ITakesObject
{
  .method public hidebysig newslot abstract virtual instance void Take(object o) cil managed {}
}
.class interface public abstract auto ansi IGivesObject
{
  .method public hidebysig newslot abstract virtual instance object Give() cil managed {}
}
.class interface public abstract auto ansi IGivesString
{
  .method public hidebysig newslot abstract virtual instance string Give() cil managed {}
}

// Row 0: takes object for string (accepted). Row 1: returns string for object (accepted).
.class public auto ansi beforefieldinit Wider extends [mscorlib]System.Object
       implements ITakesString, IGivesObject
{
  .method private hidebysig newslot virtual final instance void TakeAny(object o) cil managed
  {
    .override method instance void ITakesString::Take(string)
    ret
  }
  .method private hidebysig newslot virtual final instance string GiveString() cil managed
  {
    .override method instance object IGivesObject::Give()
    ldnull
    ret
  }
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
}

// Row 2: takes string for object (refused). Row 3: returns object for string (refused).
.class public auto ansi beforefieldinit Narrower extends [mscorlib]System.Object
       implements ITakesObject, IGivesString
{
  .method private hidebysig newslot virtual final instance void TakeString(string s) cil managed
  {
    .override method instance void ITakesObject::Take(object)
    ret
  }
  .method private hidebysig newslot virtual final instance object GiveAny() cil managed
  {
    .override method instance string IGivesString::Give()
    ldnull
    ret
  }
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
}
