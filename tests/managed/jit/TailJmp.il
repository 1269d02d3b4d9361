// Self-checking, run with -O=tailc: tail recursion a million levels deep returns without
// overflowing the stack (with and without the tail. prefix), and jmp reaches its target with
// the caller's arguments. Each failed case returns its number.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly TailJmp { .ver 1:0:0:0 }
.module TailJmp.exe

.class private abstract auto ansi sealed beforefieldinit TailJmp extends [mscorlib]System.Object
{
    // Sum of 1..n by self-recursion in tail position (no prefix: the optimisation's own pattern).
    .method private hidebysig static int32 SumTo(int32 n, int32 acc) cil managed
    {
        .maxstack 3
        ldarg.0
        brtrue.s Recurse
        ldarg.1
        ret
    Recurse:
        ldarg.0
        ldc.i4.1
        sub
        ldarg.1
        ldarg.0
        add
        call int32 TailJmp::SumTo(int32, int32)
        ret
    }

    // The same with an explicit tail. prefix and a long argument.
    .method private hidebysig static int64 CountDown(int32 n, int64 acc) cil managed
    {
        .maxstack 3
        ldarg.0
        brtrue.s Recurse
        ldarg.1
        ret
    Recurse:
        ldarg.0
        ldc.i4.1
        sub
        ldarg.1
        ldc.i4.3
        conv.i8
        add
        tail.
        call int64 TailJmp::CountDown(int32, int64)
        ret
    }

    .method private hidebysig static int32 Target(int32 a, int32 b, int32 c) cil managed
    {
        .maxstack 3
        ldarg.0
        ldc.i4 100
        mul
        ldarg.1
        ldc.i4.s 10
        mul
        add
        ldarg.2
        add
        ret
    }

    // Changes its first argument, then jumps: Target sees the stored value and the others as passed.
    .method private hidebysig static int32 Jumper(int32 a, int32 b, int32 c) cil managed
    {
        .maxstack 2
        ldarg.0
        ldc.i4.1
        add
        starg.s a
        jmp int32 TailJmp::Target(int32, int32, int32)
    }

    .method private hidebysig static string Target2(string s, int64 l) cil managed
    {
        .maxstack 2
        ldarg.1
        conv.i4
        ldc.i4.7
        bne.un.s Bad
        ldarg.0
        ret
    Bad:
        ldnull
        ret
    }

    .method private hidebysig static string Jumper2(string s, int64 l) cil managed
    {
        .maxstack 1
        jmp string TailJmp::Target2(string, int64)
    }

    .method private hidebysig static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 3
        // 1: 1_000_000 levels; the sum wraps modulo 2^32 the same way on every run.
        ldc.i4 1000000
        ldc.i4.0
        call int32 TailJmp::SumTo(int32, int32)
        ldc.i4 1784293664
        beq.s Ok1
        ldc.i4.1
        ret
    Ok1:
        ldc.i4 1000000
        ldc.i4.5
        conv.i8
        call int64 TailJmp::CountDown(int32, int64)
        ldc.i8 3000005
        beq.s Ok2
        ldc.i4.2
        ret
    Ok2:
        ldc.i4.1
        ldc.i4.2
        ldc.i4.3
        call int32 TailJmp::Jumper(int32, int32, int32)
        ldc.i4 223
        beq.s Ok3
        ldc.i4.3
        ret
    Ok3:
        ldstr "jmp"
        ldc.i4.7
        conv.i8
        call string TailJmp::Jumper2(string, int64)
        ldstr "jmp"
        call bool [mscorlib]System.String::op_Equality(string, string)
        brtrue.s Ok4
        ldc.i4.4
        ret
    Ok4:
        ldc.i4 100
        ret
    }
}
