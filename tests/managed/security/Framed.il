// Stack modifiers for the security frames: the class asserts; one method denies, the other asserts
// and permits only its own sets. Each permission set is two bytes naming where it sits.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly Framed { .ver 1:0:0:0 }
.module Framed.dll

.class interface public abstract auto ansi Sec.ICallback
{
  .method public hidebysig newslot abstract virtual instance object Call() cil managed {}
}

.class public auto ansi beforefieldinit Sec.Framed extends [mscorlib]System.Object
{
  .permissionset assert = (46 41)

  .method public hidebysig static object WithDeny(class Sec.ICallback cb) cil managed noinlining
  {
    .permissionset deny = (46 44)
    ldarg.0
    callvirt instance object Sec.ICallback::Call()
    ret
  }

  .method public hidebysig static object WithOwnAssert(class Sec.ICallback cb) cil managed noinlining
  {
    .permissionset assert = (4D 41)
    .permissionset permitonly = (4D 50)
    ldarg.0
    callvirt instance object Sec.ICallback::Call()
    ret
  }
}
