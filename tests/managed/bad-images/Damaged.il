// Metadata that once crashed the runtime, damaged after assembly by make_images.py --replace (the
// CMake rule names the bytes). Each case is a method that Main calls inside a handler: it must
// raise the exception named in its comment where it compiles. Main returns 100, or the number of
// the first case that went otherwise.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly Damaged { .ver 1:0:0:0 }
.module Damaged.exe

.class private auto ansi beforefieldinit Damaged extends [mscorlib]System.Object
{
    .method public specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }

    // Its signature blob, 07 20 04 01 0C 0D 03 05 (instance void (float32, float64, char, uint8)),
    // gets the unknown element type 0x69 in place of its last parameter's.
    .method public hidebysig newslot virtual instance void Odd(float32 a, float64 b, char c, uint8 d) cil managed
    {
        ret
    }

    // 1: System.TypeLoadException (a delegate to an instance method with a bad signature, as a call)
    .method private hidebysig static int32 LdftnBadSignature() cil managed noinlining
    {
        .maxstack 8
        newobj instance void Damaged::.ctor()
        ldftn instance void Damaged::Odd(float32, float64, char, uint8)
        newobj instance void [mscorlib]System.Action::.ctor(object, native int)
        pop
        ldc.i4.7
        ret
    }

    // 2: System.TypeLoadException (the same through ldvirtftn)
    .method private hidebysig static int32 LdvirtftnBadSignature() cil managed noinlining
    {
        .maxstack 8
        newobj instance void Damaged::.ctor()
        dup
        ldvirtftn instance void Damaged::Odd(float32, float64, char, uint8)
        newobj instance void [mscorlib]System.Action::.ctor(object, native int)
        pop
        ldc.i4.7
        ret
    }

    // 3: System.TypeLoadException (a catch type whose TypeRef name is damaged: the body is
    // refused, not compiled with a clause that catches nothing while the failure stays pending)
    .method private hidebysig static int32 CatchUnloadable(int32 a) cil managed noinlining
    {
        .maxstack 8
        .try {
            ldc.i4.7
            ldarg.0
            div
            pop
            leave.s Out
        } catch [mscorlib]System.DivideByZeroException {
            pop
            leave.s Out
        }
    Out:
        ldc.i4.7
        ret
    }

    .method private hidebysig static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 8
        .try {
            call int32 Damaged::LdftnBadSignature()
            pop
            leave Wrong1
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next1
        }
    Wrong1:
        ldc.i4 1
        ret
    Next1:
        .try {
            call int32 Damaged::LdvirtftnBadSignature()
            pop
            leave Wrong2
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next2
        }
    Wrong2:
        ldc.i4 2
        ret
    Next2:
        .try {
            ldc.i4.0
            call int32 Damaged::CatchUnloadable(int32)
            pop
            leave Wrong3
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next3
        }
    Wrong3:
        ldc.i4 3
        ret
    Next3:
        ldc.i4.s 100
        ret
    }
}
