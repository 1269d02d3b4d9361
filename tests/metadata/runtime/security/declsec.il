// Declarative security rows on types, methods and the assembly; each permission set is two bytes
// naming where it sits, so a test sees which row filled an entry.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly declsec
{
  .custom instance void [mscorlib]System.Runtime.CompilerServices.InternalsVisibleToAttribute::.ctor(string) = ( 01 00 08 44 53 46 72 69 65 6E 64 00 00 )  // "DSFriend"
  .permissionset reqmin = (41 4D)
  .ver 1:0:0:0
}
.module declsec.dll

// Demands on the class and on one method.
.class public auto ansi beforefieldinit DS.MethodAndClass extends [mscorlib]System.Object
{
  .permissionset demand = (43 44)
  .permissionset noncasdemand = (43 4E)
  .method public hidebysig static void M() cil managed
  {
    .permissionset demand = (4D 44)
    ret
  }
  .method public hidebysig static void Plain() cil managed { ret }
}

// A class whose only row is an Assert.
.class public auto ansi beforefieldinit DS.AssertOnly extends [mscorlib]System.Object
{
  .permissionset assert = (43 41)
  .method public hidebysig static void M() cil managed
  {
    .permissionset demand = (4D 44)
    ret
  }
  .method public hidebysig static void Plain() cil managed { ret }
}

// Link demands on the class and on a method.
.class public auto ansi beforefieldinit DS.Linked extends [mscorlib]System.Object
{
  .permissionset linkcheck = (43 4C)
  .method public hidebysig static void L() cil managed
  {
    .permissionset linkcheck = (4D 4C)
    .permissionset noncaslinkdemand = (4D 4E)
    ret
  }
}

// Inheritance demands on the class and a virtual method.
.class public auto ansi beforefieldinit DS.Parent extends [mscorlib]System.Object
{
  .permissionset inheritcheck = (50 49)
  .method public hidebysig newslot virtual instance void V() cil managed
  {
    .permissionset inheritcheck = (56 49)
    ret
  }
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
}

// Stack modifiers: Assert on the class, Deny on a method.
.class public auto ansi beforefieldinit DS.Frames extends [mscorlib]System.Object
{
  .permissionset assert = (46 41)
  .method public hidebysig static void F() cil managed
  {
    .permissionset deny = (46 44)
    ret
  }
}

// A type initializer with security attributes.
.class public auto ansi DS.CctorSec extends [mscorlib]System.Object
{
  .method private hidebysig specialname rtspecialname static void .cctor() cil managed
  {
    .permissionset linkcheck = (43 43)
    ret
  }
}

// Callers and callees of the link-demand decisions, and doubles of the security manager's methods.
.class public auto ansi beforefieldinit DS.Calls extends [mscorlib]System.Object
{
  .field public static int32 fulltrust_calls
  .field public static int32 unmanaged_calls

  .method public hidebysig static pinvokeimpl("libc.so.6" cdecl) int32 getpid() cil managed preservesig {}

  .method public hidebysig static void Caller() cil managed { ret }

  // Calls an internal call of the core library.
  .method public hidebysig static int32 CallsIcall() cil managed
  {
    call int32 [mscorlib]System.Environment::get_TickCount()
    ret
  }

  .method public hidebysig static bool NotFullyTrusted(class [mscorlib]System.Reflection.Assembly a) cil managed
  {
    ldsfld int32 DS.Calls::fulltrust_calls
    ldc.i4.1
    add
    stsfld int32 DS.Calls::fulltrust_calls
    ldc.i4.0
    ret
  }

  .method public hidebysig static bool CountUnmanaged(class [mscorlib]System.Reflection.Assembly a) cil managed
  {
    ldsfld int32 DS.Calls::unmanaged_calls
    ldc.i4.1
    add
    stsfld int32 DS.Calls::unmanaged_calls
    ldc.i4.0
    ret
  }
}

// CoreCLR levels, checked with every image counted as platform code.
.class public auto ansi beforefieldinit DS.CriticalBase extends [mscorlib]System.Object
{
  .custom instance void [mscorlib]System.Security.SecurityCriticalAttribute::.ctor() = (01 00 00 00)
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
}

.class public auto ansi beforefieldinit DS.TransparentChild extends DS.CriticalBase
{
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void DS.CriticalBase::.ctor()
    ret
  }
}

.class public auto ansi beforefieldinit DS.SafeCriticalChild extends DS.Calls
{
  .custom instance void [mscorlib]System.Security.SecuritySafeCriticalAttribute::.ctor() = (01 00 00 00)
}

// The parent's default constructor is critical, the child's is not.
.class public auto ansi beforefieldinit DS.CriticalCtorBase extends [mscorlib]System.Object
{
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    .custom instance void [mscorlib]System.Security.SecurityCriticalAttribute::.ctor() = (01 00 00 00)
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
}

.class public auto ansi beforefieldinit DS.PlainCtorChild extends DS.CriticalCtorBase
{
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void DS.CriticalCtorBase::.ctor()
    ret
  }
}

.class public auto ansi beforefieldinit DS.VirtualBase extends [mscorlib]System.Object
{
  .method public hidebysig newslot virtual instance void Critical() cil managed
  {
    .custom instance void [mscorlib]System.Security.SecurityCriticalAttribute::.ctor() = (01 00 00 00)
    ret
  }
  .method public hidebysig newslot virtual instance void Plain() cil managed { ret }
}

.class public auto ansi beforefieldinit DS.DropsCritical extends DS.VirtualBase
{
  .method public hidebysig virtual instance void Critical() cil managed { ret }
}

.class public auto ansi beforefieldinit DS.AddsCritical extends DS.VirtualBase
{
  .method public hidebysig virtual instance void Plain() cil managed
  {
    .custom instance void [mscorlib]System.Security.SecurityCriticalAttribute::.ctor() = (01 00 00 00)
    ret
  }
}

.class public auto ansi beforefieldinit DS.KeepsCritical extends DS.VirtualBase
{
  .method public hidebysig virtual instance void Critical() cil managed
  {
    .custom instance void [mscorlib]System.Security.SecurityCriticalAttribute::.ctor() = (01 00 00 00)
    ret
  }
}
