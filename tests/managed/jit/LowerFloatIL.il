// Self-checking: a float operand of an unsigned-source checked conversion makes its method fail to
// compile with InvalidProgramException and the runtime's message; ckfinite raises
// ArithmeticException on NaN and both infinities and passes a finite value. Main returns 100, or
// the number of the failed case.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly LowerFloatIL { .ver 1:0:0:0 }
.module LowerFloatIL.exe

.class public auto ansi LowerFloatIL extends [mscorlib]System.Object
{
    .method static int32 ConvOvfUn(float64 d) cil managed noinlining
    {
        ldarg.0
        conv.ovf.i4.un
        ret
    }

    .method static float64 Finite(float64 d) cil managed noinlining
    {
        ldarg.0
        ckfinite
        ret
    }

    // 1 when Finite(d) raises ArithmeticException, 0 when it returns d, 2 otherwise.
    .method static int32 Raises(float64 d) cil managed
    {
        .locals init (int32 r)
        .try {
            ldarg.0
            call float64 LowerFloatIL::Finite(float64)
            ldarg.0
            beq SAME
            ldc.i4.2
            stloc.0
            leave DONE
        SAME:
            ldc.i4.0
            stloc.0
            leave DONE
        } catch [mscorlib]System.ArithmeticException {
            pop
            ldc.i4.1
            stloc.0
            leave DONE
        }
    DONE:
        ldloc.0
        ret
    }

    .method public static int32 Main() cil managed
    {
        .entrypoint
        .locals init (int32 r)
        .try {
            ldc.r8 2.5
            call int32 LowerFloatIL::ConvOvfUn(float64)
            pop
            ldc.i4.1
            stloc.0
            leave DONE
        } catch [mscorlib]System.InvalidProgramException {
            callvirt instance string [mscorlib]System.Exception::get_Message()
            ldstr "float conv.ovf.un opcodes not supported."
            callvirt instance bool [mscorlib]System.String::Equals(string)
            brtrue OK
            ldc.i4.2
            stloc.0
            leave DONE
        OK:
            ldc.i4.0
            stloc.0
            leave DONE
        }
    DONE:
        ldloc.0
        brfalse CKFINITE
        ldloc.0
        ret
    CKFINITE:
        ldc.r8 (00 00 00 00 00 00 F8 FF)
        call int32 LowerFloatIL::Raises(float64)
        ldc.i4.1
        bne.un FAIL3
        ldc.r8 (00 00 00 00 00 00 F0 7F)
        call int32 LowerFloatIL::Raises(float64)
        ldc.i4.1
        bne.un FAIL4
        ldc.r8 (00 00 00 00 00 00 F0 FF)
        call int32 LowerFloatIL::Raises(float64)
        ldc.i4.1
        bne.un FAIL5
        ldc.r8 1.5
        call int32 LowerFloatIL::Raises(float64)
        brtrue FAIL6
        ldc.i4 100
        ret
    FAIL3:
        ldc.i4.3
        ret
    FAIL4:
        ldc.i4.4
        ret
    FAIL5:
        ldc.i4.5
        ret
    FAIL6:
        ldc.i4.6
        ret
    }
}
