// Self-checking: structures whose size is given explicitly (.size 1 to 40, packing 1) are copied
// with cpobj, with ldobj/stobj and through a local, and zeroed with initobj, between two 48-byte
// buffers filled with distinct patterns. Each copy must change exactly the structure's bytes and
// leave the bytes after it as they were. Returns 100, or 1000 * operation + size of the first
// failure (operations: 1 cpobj, 2 ldobj/stobj, 3 initobj, 4 through a local).
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly StructCopy { .ver 1:0:0:0 }
.module StructCopy.exe

.class public sequential ansi sealed S1 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 1
    .field public uint8 b
}
.class public sequential ansi sealed S2 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 2
    .field public uint8 b
}
.class public sequential ansi sealed S3 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 3
    .field public uint8 b
}
.class public sequential ansi sealed S4 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 4
    .field public uint8 b
}
.class public sequential ansi sealed S5 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 5
    .field public uint8 b
}
.class public sequential ansi sealed S6 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 6
    .field public uint8 b
}
.class public sequential ansi sealed S7 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 7
    .field public uint8 b
}
.class public sequential ansi sealed S8 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 8
    .field public uint8 b
}
.class public sequential ansi sealed S9 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 9
    .field public uint8 b
}
.class public sequential ansi sealed S10 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 10
    .field public uint8 b
}
.class public sequential ansi sealed S11 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 11
    .field public uint8 b
}
.class public sequential ansi sealed S12 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 12
    .field public uint8 b
}
.class public sequential ansi sealed S13 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 13
    .field public uint8 b
}
.class public sequential ansi sealed S14 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 14
    .field public uint8 b
}
.class public sequential ansi sealed S15 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 15
    .field public uint8 b
}
.class public sequential ansi sealed S16 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 16
    .field public uint8 b
}
.class public sequential ansi sealed S17 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 17
    .field public uint8 b
}
.class public sequential ansi sealed S18 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 18
    .field public uint8 b
}
.class public sequential ansi sealed S19 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 19
    .field public uint8 b
}
.class public sequential ansi sealed S20 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 20
    .field public uint8 b
}
.class public sequential ansi sealed S21 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 21
    .field public uint8 b
}
.class public sequential ansi sealed S22 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 22
    .field public uint8 b
}
.class public sequential ansi sealed S23 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 23
    .field public uint8 b
}
.class public sequential ansi sealed S24 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 24
    .field public uint8 b
}
.class public sequential ansi sealed S25 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 25
    .field public uint8 b
}
.class public sequential ansi sealed S26 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 26
    .field public uint8 b
}
.class public sequential ansi sealed S27 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 27
    .field public uint8 b
}
.class public sequential ansi sealed S28 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 28
    .field public uint8 b
}
.class public sequential ansi sealed S29 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 29
    .field public uint8 b
}
.class public sequential ansi sealed S30 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 30
    .field public uint8 b
}
.class public sequential ansi sealed S31 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 31
    .field public uint8 b
}
.class public sequential ansi sealed S32 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 32
    .field public uint8 b
}
.class public sequential ansi sealed S33 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 33
    .field public uint8 b
}
.class public sequential ansi sealed S34 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 34
    .field public uint8 b
}
.class public sequential ansi sealed S35 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 35
    .field public uint8 b
}
.class public sequential ansi sealed S36 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 36
    .field public uint8 b
}
.class public sequential ansi sealed S37 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 37
    .field public uint8 b
}
.class public sequential ansi sealed S38 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 38
    .field public uint8 b
}
.class public sequential ansi sealed S39 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 39
    .field public uint8 b
}
.class public sequential ansi sealed S40 extends [mscorlib]System.ValueType
{
    .pack 1
    .size 40
    .field public uint8 b
}

.class private auto ansi abstract sealed StructCopy extends [mscorlib]System.Object
{
    // p[i] = seed + i for the whole buffer.
    .method private hidebysig static void Fill(uint8* p, int32 seed) cil managed noinlining
    {
        .maxstack 3
        .locals init (int32 i)
    again:
        ldloc.0
        ldc.i4.s 48
        bge done
        ldarg.0
        ldloc.0
        add
        ldarg.1
        ldloc.0
        add
        conv.u1
        stind.i1
        ldloc.0
        ldc.i4.1
        add
        stloc.0
        br again
    done:
        ret
    }

    // Whether dst holds src's first n bytes (or zeros when src is null) followed by its own
    // pattern from seed.
    .method private hidebysig static bool Same(uint8* src, uint8* dst, int32 n, int32 seed) cil managed noinlining
    {
        .maxstack 3
        .locals init (int32 i, int32 want)
    again:
        ldloc.0
        ldc.i4.s 48
        bge ok
        ldloc.0
        ldarg.2
        bge tail
        ldarg.0
        brfalse zero
        ldarg.0
        ldloc.0
        add
        ldind.u1
        stloc.1
        br compare
    zero:
        ldc.i4.0
        stloc.1
        br compare
    tail:
        ldarg.3
        ldloc.0
        add
        conv.u1
        stloc.1
    compare:
        ldarg.1
        ldloc.0
        add
        ldind.u1
        ldloc.1
        bne.un bad
        ldloc.0
        ldc.i4.1
        add
        stloc.0
        br again
    ok:
        ldc.i4.1
        ret
    bad:
        ldc.i4.0
        ret
    }

    .method private hidebysig static int32 Check1(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S1 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S1
        ldarg.0
        ldarg.1
        ldc.i4.s 1
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S1
        stobj S1
        ldarg.0
        ldarg.1
        ldc.i4.s 1
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S1
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 1
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S1
        stloc.0
        ldarg.1
        ldloc.0
        stobj S1
        ldarg.0
        ldarg.1
        ldc.i4.s 1
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1001
        ret
    f2: ldc.i4 2001
        ret
    f3: ldc.i4 3001
        ret
    f4: ldc.i4 4001
        ret
    }

    .method private hidebysig static int32 Check2(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S2 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S2
        ldarg.0
        ldarg.1
        ldc.i4.s 2
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S2
        stobj S2
        ldarg.0
        ldarg.1
        ldc.i4.s 2
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S2
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 2
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S2
        stloc.0
        ldarg.1
        ldloc.0
        stobj S2
        ldarg.0
        ldarg.1
        ldc.i4.s 2
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1002
        ret
    f2: ldc.i4 2002
        ret
    f3: ldc.i4 3002
        ret
    f4: ldc.i4 4002
        ret
    }

    .method private hidebysig static int32 Check3(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S3 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S3
        ldarg.0
        ldarg.1
        ldc.i4.s 3
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S3
        stobj S3
        ldarg.0
        ldarg.1
        ldc.i4.s 3
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S3
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 3
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S3
        stloc.0
        ldarg.1
        ldloc.0
        stobj S3
        ldarg.0
        ldarg.1
        ldc.i4.s 3
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1003
        ret
    f2: ldc.i4 2003
        ret
    f3: ldc.i4 3003
        ret
    f4: ldc.i4 4003
        ret
    }

    .method private hidebysig static int32 Check4(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S4 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S4
        ldarg.0
        ldarg.1
        ldc.i4.s 4
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S4
        stobj S4
        ldarg.0
        ldarg.1
        ldc.i4.s 4
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S4
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 4
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S4
        stloc.0
        ldarg.1
        ldloc.0
        stobj S4
        ldarg.0
        ldarg.1
        ldc.i4.s 4
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1004
        ret
    f2: ldc.i4 2004
        ret
    f3: ldc.i4 3004
        ret
    f4: ldc.i4 4004
        ret
    }

    .method private hidebysig static int32 Check5(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S5 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S5
        ldarg.0
        ldarg.1
        ldc.i4.s 5
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S5
        stobj S5
        ldarg.0
        ldarg.1
        ldc.i4.s 5
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S5
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 5
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S5
        stloc.0
        ldarg.1
        ldloc.0
        stobj S5
        ldarg.0
        ldarg.1
        ldc.i4.s 5
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1005
        ret
    f2: ldc.i4 2005
        ret
    f3: ldc.i4 3005
        ret
    f4: ldc.i4 4005
        ret
    }

    .method private hidebysig static int32 Check6(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S6 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S6
        ldarg.0
        ldarg.1
        ldc.i4.s 6
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S6
        stobj S6
        ldarg.0
        ldarg.1
        ldc.i4.s 6
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S6
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 6
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S6
        stloc.0
        ldarg.1
        ldloc.0
        stobj S6
        ldarg.0
        ldarg.1
        ldc.i4.s 6
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1006
        ret
    f2: ldc.i4 2006
        ret
    f3: ldc.i4 3006
        ret
    f4: ldc.i4 4006
        ret
    }

    .method private hidebysig static int32 Check7(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S7 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S7
        ldarg.0
        ldarg.1
        ldc.i4.s 7
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S7
        stobj S7
        ldarg.0
        ldarg.1
        ldc.i4.s 7
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S7
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 7
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S7
        stloc.0
        ldarg.1
        ldloc.0
        stobj S7
        ldarg.0
        ldarg.1
        ldc.i4.s 7
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1007
        ret
    f2: ldc.i4 2007
        ret
    f3: ldc.i4 3007
        ret
    f4: ldc.i4 4007
        ret
    }

    .method private hidebysig static int32 Check8(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S8 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S8
        ldarg.0
        ldarg.1
        ldc.i4.s 8
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S8
        stobj S8
        ldarg.0
        ldarg.1
        ldc.i4.s 8
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S8
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 8
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S8
        stloc.0
        ldarg.1
        ldloc.0
        stobj S8
        ldarg.0
        ldarg.1
        ldc.i4.s 8
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1008
        ret
    f2: ldc.i4 2008
        ret
    f3: ldc.i4 3008
        ret
    f4: ldc.i4 4008
        ret
    }

    .method private hidebysig static int32 Check9(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S9 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S9
        ldarg.0
        ldarg.1
        ldc.i4.s 9
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S9
        stobj S9
        ldarg.0
        ldarg.1
        ldc.i4.s 9
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S9
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 9
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S9
        stloc.0
        ldarg.1
        ldloc.0
        stobj S9
        ldarg.0
        ldarg.1
        ldc.i4.s 9
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1009
        ret
    f2: ldc.i4 2009
        ret
    f3: ldc.i4 3009
        ret
    f4: ldc.i4 4009
        ret
    }

    .method private hidebysig static int32 Check10(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S10 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S10
        ldarg.0
        ldarg.1
        ldc.i4.s 10
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S10
        stobj S10
        ldarg.0
        ldarg.1
        ldc.i4.s 10
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S10
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 10
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S10
        stloc.0
        ldarg.1
        ldloc.0
        stobj S10
        ldarg.0
        ldarg.1
        ldc.i4.s 10
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1010
        ret
    f2: ldc.i4 2010
        ret
    f3: ldc.i4 3010
        ret
    f4: ldc.i4 4010
        ret
    }

    .method private hidebysig static int32 Check11(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S11 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S11
        ldarg.0
        ldarg.1
        ldc.i4.s 11
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S11
        stobj S11
        ldarg.0
        ldarg.1
        ldc.i4.s 11
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S11
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 11
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S11
        stloc.0
        ldarg.1
        ldloc.0
        stobj S11
        ldarg.0
        ldarg.1
        ldc.i4.s 11
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1011
        ret
    f2: ldc.i4 2011
        ret
    f3: ldc.i4 3011
        ret
    f4: ldc.i4 4011
        ret
    }

    .method private hidebysig static int32 Check12(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S12 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S12
        ldarg.0
        ldarg.1
        ldc.i4.s 12
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S12
        stobj S12
        ldarg.0
        ldarg.1
        ldc.i4.s 12
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S12
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 12
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S12
        stloc.0
        ldarg.1
        ldloc.0
        stobj S12
        ldarg.0
        ldarg.1
        ldc.i4.s 12
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1012
        ret
    f2: ldc.i4 2012
        ret
    f3: ldc.i4 3012
        ret
    f4: ldc.i4 4012
        ret
    }

    .method private hidebysig static int32 Check13(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S13 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S13
        ldarg.0
        ldarg.1
        ldc.i4.s 13
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S13
        stobj S13
        ldarg.0
        ldarg.1
        ldc.i4.s 13
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S13
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 13
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S13
        stloc.0
        ldarg.1
        ldloc.0
        stobj S13
        ldarg.0
        ldarg.1
        ldc.i4.s 13
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1013
        ret
    f2: ldc.i4 2013
        ret
    f3: ldc.i4 3013
        ret
    f4: ldc.i4 4013
        ret
    }

    .method private hidebysig static int32 Check14(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S14 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S14
        ldarg.0
        ldarg.1
        ldc.i4.s 14
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S14
        stobj S14
        ldarg.0
        ldarg.1
        ldc.i4.s 14
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S14
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 14
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S14
        stloc.0
        ldarg.1
        ldloc.0
        stobj S14
        ldarg.0
        ldarg.1
        ldc.i4.s 14
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1014
        ret
    f2: ldc.i4 2014
        ret
    f3: ldc.i4 3014
        ret
    f4: ldc.i4 4014
        ret
    }

    .method private hidebysig static int32 Check15(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S15 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S15
        ldarg.0
        ldarg.1
        ldc.i4.s 15
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S15
        stobj S15
        ldarg.0
        ldarg.1
        ldc.i4.s 15
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S15
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 15
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S15
        stloc.0
        ldarg.1
        ldloc.0
        stobj S15
        ldarg.0
        ldarg.1
        ldc.i4.s 15
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1015
        ret
    f2: ldc.i4 2015
        ret
    f3: ldc.i4 3015
        ret
    f4: ldc.i4 4015
        ret
    }

    .method private hidebysig static int32 Check16(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S16 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S16
        ldarg.0
        ldarg.1
        ldc.i4.s 16
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S16
        stobj S16
        ldarg.0
        ldarg.1
        ldc.i4.s 16
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S16
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 16
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S16
        stloc.0
        ldarg.1
        ldloc.0
        stobj S16
        ldarg.0
        ldarg.1
        ldc.i4.s 16
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1016
        ret
    f2: ldc.i4 2016
        ret
    f3: ldc.i4 3016
        ret
    f4: ldc.i4 4016
        ret
    }

    .method private hidebysig static int32 Check17(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S17 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S17
        ldarg.0
        ldarg.1
        ldc.i4.s 17
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S17
        stobj S17
        ldarg.0
        ldarg.1
        ldc.i4.s 17
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S17
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 17
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S17
        stloc.0
        ldarg.1
        ldloc.0
        stobj S17
        ldarg.0
        ldarg.1
        ldc.i4.s 17
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1017
        ret
    f2: ldc.i4 2017
        ret
    f3: ldc.i4 3017
        ret
    f4: ldc.i4 4017
        ret
    }

    .method private hidebysig static int32 Check18(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S18 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S18
        ldarg.0
        ldarg.1
        ldc.i4.s 18
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S18
        stobj S18
        ldarg.0
        ldarg.1
        ldc.i4.s 18
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S18
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 18
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S18
        stloc.0
        ldarg.1
        ldloc.0
        stobj S18
        ldarg.0
        ldarg.1
        ldc.i4.s 18
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1018
        ret
    f2: ldc.i4 2018
        ret
    f3: ldc.i4 3018
        ret
    f4: ldc.i4 4018
        ret
    }

    .method private hidebysig static int32 Check19(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S19 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S19
        ldarg.0
        ldarg.1
        ldc.i4.s 19
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S19
        stobj S19
        ldarg.0
        ldarg.1
        ldc.i4.s 19
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S19
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 19
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S19
        stloc.0
        ldarg.1
        ldloc.0
        stobj S19
        ldarg.0
        ldarg.1
        ldc.i4.s 19
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1019
        ret
    f2: ldc.i4 2019
        ret
    f3: ldc.i4 3019
        ret
    f4: ldc.i4 4019
        ret
    }

    .method private hidebysig static int32 Check20(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S20 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S20
        ldarg.0
        ldarg.1
        ldc.i4.s 20
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S20
        stobj S20
        ldarg.0
        ldarg.1
        ldc.i4.s 20
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S20
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 20
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S20
        stloc.0
        ldarg.1
        ldloc.0
        stobj S20
        ldarg.0
        ldarg.1
        ldc.i4.s 20
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1020
        ret
    f2: ldc.i4 2020
        ret
    f3: ldc.i4 3020
        ret
    f4: ldc.i4 4020
        ret
    }

    .method private hidebysig static int32 Check21(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S21 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S21
        ldarg.0
        ldarg.1
        ldc.i4.s 21
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S21
        stobj S21
        ldarg.0
        ldarg.1
        ldc.i4.s 21
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S21
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 21
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S21
        stloc.0
        ldarg.1
        ldloc.0
        stobj S21
        ldarg.0
        ldarg.1
        ldc.i4.s 21
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1021
        ret
    f2: ldc.i4 2021
        ret
    f3: ldc.i4 3021
        ret
    f4: ldc.i4 4021
        ret
    }

    .method private hidebysig static int32 Check22(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S22 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S22
        ldarg.0
        ldarg.1
        ldc.i4.s 22
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S22
        stobj S22
        ldarg.0
        ldarg.1
        ldc.i4.s 22
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S22
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 22
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S22
        stloc.0
        ldarg.1
        ldloc.0
        stobj S22
        ldarg.0
        ldarg.1
        ldc.i4.s 22
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1022
        ret
    f2: ldc.i4 2022
        ret
    f3: ldc.i4 3022
        ret
    f4: ldc.i4 4022
        ret
    }

    .method private hidebysig static int32 Check23(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S23 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S23
        ldarg.0
        ldarg.1
        ldc.i4.s 23
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S23
        stobj S23
        ldarg.0
        ldarg.1
        ldc.i4.s 23
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S23
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 23
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S23
        stloc.0
        ldarg.1
        ldloc.0
        stobj S23
        ldarg.0
        ldarg.1
        ldc.i4.s 23
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1023
        ret
    f2: ldc.i4 2023
        ret
    f3: ldc.i4 3023
        ret
    f4: ldc.i4 4023
        ret
    }

    .method private hidebysig static int32 Check24(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S24 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S24
        ldarg.0
        ldarg.1
        ldc.i4.s 24
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S24
        stobj S24
        ldarg.0
        ldarg.1
        ldc.i4.s 24
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S24
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 24
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S24
        stloc.0
        ldarg.1
        ldloc.0
        stobj S24
        ldarg.0
        ldarg.1
        ldc.i4.s 24
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1024
        ret
    f2: ldc.i4 2024
        ret
    f3: ldc.i4 3024
        ret
    f4: ldc.i4 4024
        ret
    }

    .method private hidebysig static int32 Check25(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S25 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S25
        ldarg.0
        ldarg.1
        ldc.i4.s 25
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S25
        stobj S25
        ldarg.0
        ldarg.1
        ldc.i4.s 25
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S25
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 25
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S25
        stloc.0
        ldarg.1
        ldloc.0
        stobj S25
        ldarg.0
        ldarg.1
        ldc.i4.s 25
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1025
        ret
    f2: ldc.i4 2025
        ret
    f3: ldc.i4 3025
        ret
    f4: ldc.i4 4025
        ret
    }

    .method private hidebysig static int32 Check26(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S26 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S26
        ldarg.0
        ldarg.1
        ldc.i4.s 26
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S26
        stobj S26
        ldarg.0
        ldarg.1
        ldc.i4.s 26
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S26
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 26
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S26
        stloc.0
        ldarg.1
        ldloc.0
        stobj S26
        ldarg.0
        ldarg.1
        ldc.i4.s 26
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1026
        ret
    f2: ldc.i4 2026
        ret
    f3: ldc.i4 3026
        ret
    f4: ldc.i4 4026
        ret
    }

    .method private hidebysig static int32 Check27(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S27 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S27
        ldarg.0
        ldarg.1
        ldc.i4.s 27
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S27
        stobj S27
        ldarg.0
        ldarg.1
        ldc.i4.s 27
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S27
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 27
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S27
        stloc.0
        ldarg.1
        ldloc.0
        stobj S27
        ldarg.0
        ldarg.1
        ldc.i4.s 27
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1027
        ret
    f2: ldc.i4 2027
        ret
    f3: ldc.i4 3027
        ret
    f4: ldc.i4 4027
        ret
    }

    .method private hidebysig static int32 Check28(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S28 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S28
        ldarg.0
        ldarg.1
        ldc.i4.s 28
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S28
        stobj S28
        ldarg.0
        ldarg.1
        ldc.i4.s 28
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S28
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 28
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S28
        stloc.0
        ldarg.1
        ldloc.0
        stobj S28
        ldarg.0
        ldarg.1
        ldc.i4.s 28
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1028
        ret
    f2: ldc.i4 2028
        ret
    f3: ldc.i4 3028
        ret
    f4: ldc.i4 4028
        ret
    }

    .method private hidebysig static int32 Check29(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S29 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S29
        ldarg.0
        ldarg.1
        ldc.i4.s 29
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S29
        stobj S29
        ldarg.0
        ldarg.1
        ldc.i4.s 29
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S29
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 29
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S29
        stloc.0
        ldarg.1
        ldloc.0
        stobj S29
        ldarg.0
        ldarg.1
        ldc.i4.s 29
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1029
        ret
    f2: ldc.i4 2029
        ret
    f3: ldc.i4 3029
        ret
    f4: ldc.i4 4029
        ret
    }

    .method private hidebysig static int32 Check30(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S30 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S30
        ldarg.0
        ldarg.1
        ldc.i4.s 30
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S30
        stobj S30
        ldarg.0
        ldarg.1
        ldc.i4.s 30
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S30
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 30
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S30
        stloc.0
        ldarg.1
        ldloc.0
        stobj S30
        ldarg.0
        ldarg.1
        ldc.i4.s 30
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1030
        ret
    f2: ldc.i4 2030
        ret
    f3: ldc.i4 3030
        ret
    f4: ldc.i4 4030
        ret
    }

    .method private hidebysig static int32 Check31(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S31 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S31
        ldarg.0
        ldarg.1
        ldc.i4.s 31
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S31
        stobj S31
        ldarg.0
        ldarg.1
        ldc.i4.s 31
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S31
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 31
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S31
        stloc.0
        ldarg.1
        ldloc.0
        stobj S31
        ldarg.0
        ldarg.1
        ldc.i4.s 31
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1031
        ret
    f2: ldc.i4 2031
        ret
    f3: ldc.i4 3031
        ret
    f4: ldc.i4 4031
        ret
    }

    .method private hidebysig static int32 Check32(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S32 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S32
        ldarg.0
        ldarg.1
        ldc.i4.s 32
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S32
        stobj S32
        ldarg.0
        ldarg.1
        ldc.i4.s 32
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S32
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 32
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S32
        stloc.0
        ldarg.1
        ldloc.0
        stobj S32
        ldarg.0
        ldarg.1
        ldc.i4.s 32
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1032
        ret
    f2: ldc.i4 2032
        ret
    f3: ldc.i4 3032
        ret
    f4: ldc.i4 4032
        ret
    }

    .method private hidebysig static int32 Check33(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S33 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S33
        ldarg.0
        ldarg.1
        ldc.i4.s 33
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S33
        stobj S33
        ldarg.0
        ldarg.1
        ldc.i4.s 33
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S33
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 33
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S33
        stloc.0
        ldarg.1
        ldloc.0
        stobj S33
        ldarg.0
        ldarg.1
        ldc.i4.s 33
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1033
        ret
    f2: ldc.i4 2033
        ret
    f3: ldc.i4 3033
        ret
    f4: ldc.i4 4033
        ret
    }

    .method private hidebysig static int32 Check34(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S34 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S34
        ldarg.0
        ldarg.1
        ldc.i4.s 34
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S34
        stobj S34
        ldarg.0
        ldarg.1
        ldc.i4.s 34
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S34
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 34
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S34
        stloc.0
        ldarg.1
        ldloc.0
        stobj S34
        ldarg.0
        ldarg.1
        ldc.i4.s 34
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1034
        ret
    f2: ldc.i4 2034
        ret
    f3: ldc.i4 3034
        ret
    f4: ldc.i4 4034
        ret
    }

    .method private hidebysig static int32 Check35(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S35 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S35
        ldarg.0
        ldarg.1
        ldc.i4.s 35
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S35
        stobj S35
        ldarg.0
        ldarg.1
        ldc.i4.s 35
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S35
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 35
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S35
        stloc.0
        ldarg.1
        ldloc.0
        stobj S35
        ldarg.0
        ldarg.1
        ldc.i4.s 35
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1035
        ret
    f2: ldc.i4 2035
        ret
    f3: ldc.i4 3035
        ret
    f4: ldc.i4 4035
        ret
    }

    .method private hidebysig static int32 Check36(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S36 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S36
        ldarg.0
        ldarg.1
        ldc.i4.s 36
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S36
        stobj S36
        ldarg.0
        ldarg.1
        ldc.i4.s 36
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S36
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 36
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S36
        stloc.0
        ldarg.1
        ldloc.0
        stobj S36
        ldarg.0
        ldarg.1
        ldc.i4.s 36
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1036
        ret
    f2: ldc.i4 2036
        ret
    f3: ldc.i4 3036
        ret
    f4: ldc.i4 4036
        ret
    }

    .method private hidebysig static int32 Check37(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S37 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S37
        ldarg.0
        ldarg.1
        ldc.i4.s 37
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S37
        stobj S37
        ldarg.0
        ldarg.1
        ldc.i4.s 37
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S37
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 37
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S37
        stloc.0
        ldarg.1
        ldloc.0
        stobj S37
        ldarg.0
        ldarg.1
        ldc.i4.s 37
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1037
        ret
    f2: ldc.i4 2037
        ret
    f3: ldc.i4 3037
        ret
    f4: ldc.i4 4037
        ret
    }

    .method private hidebysig static int32 Check38(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S38 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S38
        ldarg.0
        ldarg.1
        ldc.i4.s 38
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S38
        stobj S38
        ldarg.0
        ldarg.1
        ldc.i4.s 38
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S38
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 38
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S38
        stloc.0
        ldarg.1
        ldloc.0
        stobj S38
        ldarg.0
        ldarg.1
        ldc.i4.s 38
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1038
        ret
    f2: ldc.i4 2038
        ret
    f3: ldc.i4 3038
        ret
    f4: ldc.i4 4038
        ret
    }

    .method private hidebysig static int32 Check39(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S39 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S39
        ldarg.0
        ldarg.1
        ldc.i4.s 39
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S39
        stobj S39
        ldarg.0
        ldarg.1
        ldc.i4.s 39
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S39
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 39
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S39
        stloc.0
        ldarg.1
        ldloc.0
        stobj S39
        ldarg.0
        ldarg.1
        ldc.i4.s 39
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1039
        ret
    f2: ldc.i4 2039
        ret
    f3: ldc.i4 3039
        ret
    f4: ldc.i4 4039
        ret
    }

    .method private hidebysig static int32 Check40(uint8* a, uint8* b) cil managed noinlining
    {
        .maxstack 4
        .locals init (valuetype S40 v)
        ldarg.0
        ldc.i4.1
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        cpobj S40
        ldarg.0
        ldarg.1
        ldc.i4.s 40
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f1
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.1
        ldarg.0
        ldobj S40
        stobj S40
        ldarg.0
        ldarg.1
        ldc.i4.s 40
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f2
        ldarg.1
        initobj S40
        ldc.i4.0
        conv.u
        ldarg.1
        ldc.i4.s 40
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f3
        ldarg.1
        ldc.i4.s 101
        call void StructCopy::Fill(uint8*, int32)
        ldarg.0
        ldobj S40
        stloc.0
        ldarg.1
        ldloc.0
        stobj S40
        ldarg.0
        ldarg.1
        ldc.i4.s 40
        ldc.i4.s 101
        call bool StructCopy::Same(uint8*, uint8*, int32, int32)
        brfalse f4
        ldc.i4.0
        ret
    f1: ldc.i4 1040
        ret
    f2: ldc.i4 2040
        ret
    f3: ldc.i4 3040
        ret
    f4: ldc.i4 4040
        ret
    }

    .method private hidebysig static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 3
        .locals init (uint8* a, uint8* b, int32 r)
        ldc.i4.s 48
        conv.u
        localloc
        stloc.0
        ldc.i4.s 48
        conv.u
        localloc
        stloc.1
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check1(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check2(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check3(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check4(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check5(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check6(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check7(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check8(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check9(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check10(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check11(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check12(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check13(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check14(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check15(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check16(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check17(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check18(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check19(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check20(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check21(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check22(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check23(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check24(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check25(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check26(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check27(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check28(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check29(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check30(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check31(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check32(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check33(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check34(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check35(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check36(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check37(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check38(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check39(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldloc.0
        ldloc.1
        call int32 StructCopy::Check40(uint8*, uint8*)
        dup
        stloc.2
        brtrue fail
        ldc.i4.s 100
        ret
    fail:
        ldstr "failed: "
        ldloc.2
        box [mscorlib]System.Int32
        call string [mscorlib]System.String::Concat(object, object)
        call void [mscorlib]System.Console::WriteLine(string)
        ldloc.2
        ret
    }
}
