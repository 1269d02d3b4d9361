// Bodies the translator must reject as invalid IL, one method each. Raw bytes stand where the
// assembler would refuse the instruction (truncated operands, targets outside the code).
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly invalid { .ver 1:0:0:0 }
.module invalid.dll

.class public sequential ansi sealed Golden.A extends [mscorlib]System.ValueType
{
    .field public int32 x
}

.class public sequential ansi sealed Golden.B extends [mscorlib]System.ValueType
{
    .field public int32 y
}

.class public auto ansi abstract sealed Golden.Invalid extends [mscorlib]System.Object
{
    // No instruction at all: the assembler leaves the method without a body.
    .method public static void NoBody() cil managed
    {
        .maxstack 8
    }

    .method public static void LdcAlone() cil managed
    {
        .maxstack 8
        ldc.i4.0
    }

    .method public static void BranchPastTheEnd() cil managed
    {
        .maxstack 8
        .emitbyte 0x2b
        .emitbyte 0x05
        ret
    }

    .method public static void BranchBeforeTheStart() cil managed
    {
        .maxstack 8
        .emitbyte 0x2b
        .emitbyte 0x80
        ret
    }

    // The branch lands on the operand byte of ldc.i4.s (0x2a, which would read as ret).
    .method public static void BranchIntoAnInstruction(bool c) cil managed
    {
        .maxstack 8
        ldarg.0
        .emitbyte 0x2d
        .emitbyte 0x01
        .emitbyte 0x1f
        .emitbyte 0x2a
        pop
        ret
    }

    .method public static void ShortBranchTruncated() cil managed
    {
        .maxstack 8
        ret
        .emitbyte 0x2b
    }

    .method public static void SwitchCountTruncated() cil managed
    {
        .maxstack 8
        ret
        .emitbyte 0x45
        .emitbyte 0x01
        .emitbyte 0x00
    }

    .method public static void SwitchTableTruncated() cil managed
    {
        .maxstack 8
        ret
        .emitbyte 0x45
        .emitbyte 0x02
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x00
    }

    .method public static void Opcode24() cil managed
    {
        .maxstack 8
        .emitbyte 0x24
        ret
    }

    .method public static void Opcode77() cil managed
    {
        .maxstack 8
        .emitbyte 0x77
        ret
    }

    .method public static void Opcode78() cil managed
    {
        .maxstack 8
        .emitbyte 0x78
        ret
    }

    .method public static void StackUnderflow() cil managed
    {
        .maxstack 8
        pop
        ret
    }

    // The join at L2 is reached with one value and with two.
    .method public static void DepthsOneAndTwo(bool c) cil managed
    {
        .maxstack 8
        ldc.i4.0
        ldarg.0
        brtrue.s L2
        ldc.i4.1
    L2: pop
        ret
    }

    .method public static void Int32AgainstInt64(bool c) cil managed
    {
        .maxstack 8
        ldarg.0
        brtrue.s L1
        ldc.i4.0
        br.s L2
    L1: ldc.i8 0
    L2: pop
        ret
    }

    .method public static void StructuresOfTwoClasses(bool c) cil managed
    {
        .maxstack 8
        .locals init (valuetype Golden.A a, valuetype Golden.B b)
        ldarg.0
        brtrue.s L1
        ldloc.0
        br.s L2
    L1: ldloc.1
    L2: pop
        ret
    }
}
