// Invalid method bodies: each one called raises InvalidProgramException in its caller, which goes
// on; none crashes the runtime. Main returns 100, or the number of the body that did not raise.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly InvalidIL { .ver 1:0:0:0 }
.module InvalidIL.exe

.class private abstract auto ansi sealed beforefieldinit InvalidIL extends [mscorlib]System.Object
{
    .method private hidebysig static int32 StackUnderflow(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        pop
        ldc.i4.0
        ret
    }

    .method private hidebysig static int32 ExtraOnReturn(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        ldc.i4.1
        ldc.i4.2
        ret
    }

    .method private hidebysig static int32 FallsOffEnd(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        ldc.i4.1
        pop
    }

    .method private hidebysig static int32 UnknownOpcode(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        .emitbyte 0xA6
        ldc.i4.0
        ret
    }

    .method private hidebysig static int32 BranchOutside(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        .emitbyte 0x2B
        .emitbyte 0x40
        ldc.i4.0
        ret
    }

    .method private hidebysig static int32 BranchIntoInstruction(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        .emitbyte 0x2B
        .emitbyte 0x01
        ldc.i4 0x2A
        ret
    }

    .method private hidebysig static int32 ArgumentOutOfRange(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        ldarg.s 9
        ret
    }

    .method private hidebysig static int32 LocalOutOfRange(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        ldloc.s 5
        ret
    }

    .method private hidebysig static int32 StackDepthMismatch(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        ldarg.0
        brtrue.s Two
        ldc.i4.1
        br.s Join
    Two:
        ldc.i4.1
        ldc.i4.2
    Join:
        ret
    }

    .method private hidebysig static int32 TruncatedOperand(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        ldc.i4.0
        .emitbyte 0x20
        .emitbyte 0x01
    }

    .method private hidebysig static int32 ReturnAfterLeave(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        ldc.i4.0
        leave.s Out
    Out:
        ret
    }

    .method private hidebysig static int32 EndfinallyOutside(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 l)
        endfinally
        ldc.i4.0
        ret
    }

    .method private hidebysig static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 8
        // 1: StackUnderflow
        .try {
            ldc.i4.0
            call int32 InvalidIL::StackUnderflow(int32)
            pop
            leave.s Wrong1
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next1
        }
    Wrong1:
        ldc.i4.s 1
        ret
    Next1:
        // 2: ExtraOnReturn
        .try {
            ldc.i4.0
            call int32 InvalidIL::ExtraOnReturn(int32)
            pop
            leave.s Wrong2
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next2
        }
    Wrong2:
        ldc.i4.s 2
        ret
    Next2:
        // 3: FallsOffEnd
        .try {
            ldc.i4.0
            call int32 InvalidIL::FallsOffEnd(int32)
            pop
            leave.s Wrong3
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next3
        }
    Wrong3:
        ldc.i4.s 3
        ret
    Next3:
        // 4: UnknownOpcode
        .try {
            ldc.i4.0
            call int32 InvalidIL::UnknownOpcode(int32)
            pop
            leave.s Wrong4
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next4
        }
    Wrong4:
        ldc.i4.s 4
        ret
    Next4:
        // 5: BranchOutside
        .try {
            ldc.i4.0
            call int32 InvalidIL::BranchOutside(int32)
            pop
            leave.s Wrong5
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next5
        }
    Wrong5:
        ldc.i4.s 5
        ret
    Next5:
        // 6: BranchIntoInstruction
        .try {
            ldc.i4.0
            call int32 InvalidIL::BranchIntoInstruction(int32)
            pop
            leave.s Wrong6
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next6
        }
    Wrong6:
        ldc.i4.s 6
        ret
    Next6:
        // 7: ArgumentOutOfRange
        .try {
            ldc.i4.0
            call int32 InvalidIL::ArgumentOutOfRange(int32)
            pop
            leave.s Wrong7
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next7
        }
    Wrong7:
        ldc.i4.s 7
        ret
    Next7:
        // 8: LocalOutOfRange
        .try {
            ldc.i4.0
            call int32 InvalidIL::LocalOutOfRange(int32)
            pop
            leave.s Wrong8
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next8
        }
    Wrong8:
        ldc.i4.s 8
        ret
    Next8:
        // 9: StackDepthMismatch
        .try {
            ldc.i4.0
            call int32 InvalidIL::StackDepthMismatch(int32)
            pop
            leave.s Wrong9
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next9
        }
    Wrong9:
        ldc.i4.s 9
        ret
    Next9:
        // 10: TruncatedOperand
        .try {
            ldc.i4.0
            call int32 InvalidIL::TruncatedOperand(int32)
            pop
            leave.s Wrong10
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next10
        }
    Wrong10:
        ldc.i4.s 10
        ret
    Next10:
        // 11: ReturnAfterLeave
        .try {
            ldc.i4.0
            call int32 InvalidIL::ReturnAfterLeave(int32)
            pop
            leave.s Wrong11
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next11
        }
    Wrong11:
        ldc.i4.s 11
        ret
    Next11:
        // 12: EndfinallyOutside
        .try {
            ldc.i4.0
            call int32 InvalidIL::EndfinallyOutside(int32)
            pop
            leave.s Wrong12
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave.s Next12
        }
    Wrong12:
        ldc.i4.s 12
        ret
    Next12:
        ldc.i4.s 100
        ret
    }
}
