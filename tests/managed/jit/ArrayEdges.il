// Self-checking: a rank-3 int array with lower bounds (2, -1, 0) and a rank-1 array of type int[*]
// with lower bound 5 are written and read through Set/Get/Address; newarr with -1 and with the
// 64-bit length 2^32 throws OverflowException; a delegate made through ldvirtftn calls the override;
// a delegate over an instance method with a null target throws ArgumentException. Returns 100, or
// the number of the first failing case.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly ArrayEdges { .ver 1:0:0:0 }
.module ArrayEdges.exe

.class private auto ansi sealed IntOp extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object 'object', native int 'method') runtime managed {}
    .method public hidebysig newslot virtual instance int32 Invoke(int32 x) runtime managed {}
}

.class private auto ansi beforefieldinit Base extends [mscorlib]System.Object
{
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }
    .method public hidebysig newslot virtual instance int32 Twice(int32 x) cil managed
    {
        ldarg.1
        ldc.i4.2
        mul
        ret
    }
    .method public hidebysig instance int32 Plain(int32 x) cil managed
    {
        ldarg.1
        ret
    }
}

.class private auto ansi beforefieldinit Derived extends Base
{
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void Base::.ctor()
        ret
    }
    .method public hidebysig virtual instance int32 Twice(int32 x) cil managed
    {
        ldarg.1
        ldc.i4.3
        mul
        ret
    }
}

.class public auto ansi abstract sealed ArrayEdges extends [mscorlib]System.Object
{
    // a[i, j, k] = i * 100 + j * 10 + k over i in 2..3, j in -1..1, k in 0..1, then summed back
    // through Get and through Address.
    .method static int32 Rank3() cil managed
    {
        .maxstack 8
        .locals init (int32[,,] a, int32 i, int32 j, int32 k, int32 sum, int32 sum2)
        ldc.i4.2
        ldc.i4.2
        ldc.i4.m1
        ldc.i4.3
        ldc.i4.0
        ldc.i4.2
        newobj instance void int32[,,]::.ctor(int32, int32, int32, int32, int32, int32)
        stloc.0
        ldloc.0
        ldc.i4.1
        callvirt instance int32 [mscorlib]System.Array::GetLowerBound(int32)
        ldc.i4.m1
        bne.un bad_bound
        ldloc.0
        callvirt instance int32 [mscorlib]System.Array::get_Length()
        ldc.i4.s 12
        bne.un bad_bound
        ldc.i4.2
        stloc.1
    li: ldc.i4.m1
        stloc.2
    lj: ldc.i4.0
        stloc.3
    lk: ldloc.0
        ldloc.1
        ldloc.2
        ldloc.3
        ldloc.1
        ldc.i4.s 100
        mul
        ldloc.2
        ldc.i4.s 10
        mul
        add
        ldloc.3
        add
        call instance void int32[,,]::Set(int32, int32, int32, int32)
        ldloc.s sum
        ldloc.1
        ldc.i4.s 100
        mul
        ldloc.2
        ldc.i4.s 10
        mul
        add
        ldloc.3
        add
        add
        stloc.s sum
        ldloc.3
        ldc.i4.1
        add
        stloc.3
        ldloc.3
        ldc.i4.2
        blt lk
        ldloc.2
        ldc.i4.1
        add
        stloc.2
        ldloc.2
        ldc.i4.2
        blt lj
        ldloc.1
        ldc.i4.1
        add
        stloc.1
        ldloc.1
        ldc.i4.4
        blt li
        // Read back: Get for every element, Address for one.
        ldc.i4.2
        stloc.1
    ri: ldc.i4.m1
        stloc.2
    rj: ldc.i4.0
        stloc.3
    rk: ldloc.s sum2
        ldloc.0
        ldloc.1
        ldloc.2
        ldloc.3
        call instance int32 int32[,,]::Get(int32, int32, int32)
        add
        stloc.s sum2
        ldloc.3
        ldc.i4.1
        add
        stloc.3
        ldloc.3
        ldc.i4.2
        blt rk
        ldloc.2
        ldc.i4.1
        add
        stloc.2
        ldloc.2
        ldc.i4.2
        blt rj
        ldloc.1
        ldc.i4.1
        add
        stloc.1
        ldloc.1
        ldc.i4.4
        blt ri
        ldloc.s sum
        ldloc.s sum2
        bne.un bad_sum
        ldloc.s sum
        ldc.i4 3006
        bne.un bad_sum
        ldloc.0
        ldc.i4.3
        ldc.i4.1
        ldc.i4.1
        call instance int32& int32[,,]::Address(int32, int32, int32)
        ldind.i4
        ldc.i4 311
        bne.un bad_addr
        // Below a lower bound.
        .try {
            ldloc.0
            ldc.i4.2
            ldc.i4.s -2
            ldc.i4.0
            call instance int32 int32[,,]::Get(int32, int32, int32)
            pop
            leave no_throw
        } catch [mscorlib]System.IndexOutOfRangeException {
            pop
            leave ok
        }
    ok: ldc.i4.0
        ret
    no_throw:
        ldc.i4.4
        ret
    bad_bound:
        ldc.i4.1
        ret
    bad_sum:
        ldc.i4.2
        ret
    bad_addr:
        ldc.i4.3
        ret
    }

    // int[*] with lower bound 5 and length 3: element 5 is the first.
    .method static int32 LowerBoundFive() cil managed
    {
        .maxstack 4
        .locals init (int32[...] a)
        ldc.i4.5
        ldc.i4.3
        newobj instance void int32[...]::.ctor(int32, int32)
        stloc.0
        ldloc.0
        ldc.i4.5
        ldc.i4.s 55
        call instance void int32[...]::Set(int32, int32)
        ldloc.0
        ldc.i4.7
        ldc.i4.s 77
        call instance void int32[...]::Set(int32, int32)
        ldloc.0
        ldc.i4.5
        call instance int32 int32[...]::Get(int32)
        ldc.i4.s 55
        bne.un bad
        ldloc.0
        ldc.i4.7
        call instance int32& int32[...]::Address(int32)
        ldind.i4
        ldc.i4.s 77
        bne.un bad
        ldloc.0
        ldc.i4.0
        callvirt instance int32 [mscorlib]System.Array::GetLowerBound(int32)
        ldc.i4.5
        bne.un bad
        .try {
            ldloc.0
            ldc.i4.4
            call instance int32 int32[...]::Get(int32)
            pop
            leave no_throw
        } catch [mscorlib]System.IndexOutOfRangeException {
            pop
            leave ok
        }
    ok: ldc.i4.0
        ret
    no_throw:
        ldc.i4.s 11
        ret
    bad:
        ldc.i4.s 10
        ret
    }

    .method static bool NewarrOverflows(int64 n) cil managed noinlining
    {
        .maxstack 2
        .try {
            ldarg.0
            newarr [mscorlib]System.Int32
            pop
            leave no_throw
        } catch [mscorlib]System.OverflowException {
            pop
            leave ok
        }
    ok: ldc.i4.1
        ret
    no_throw:
        ldc.i4.0
        ret
    }

    .method static bool NewarrMinusOne(int32 n) cil managed noinlining
    {
        .maxstack 2
        .try {
            ldarg.0
            newarr [mscorlib]System.Int32
            pop
            leave no_throw
        } catch [mscorlib]System.OverflowException {
            pop
            leave ok
        }
    ok: ldc.i4.1
        ret
    no_throw:
        ldc.i4.0
        ret
    }

    .method static int32 Delegates() cil managed
    {
        .maxstack 4
        .locals init (class Base b)
        newobj instance void Derived::.ctor()
        stloc.0
        ldloc.0
        dup
        ldvirtftn instance int32 Base::Twice(int32)
        newobj instance void IntOp::.ctor(object, native int)
        ldc.i4.7
        callvirt instance int32 IntOp::Invoke(int32)
        ldc.i4.s 21
        bne.un bad
        .try {
            ldnull
            ldftn instance int32 Base::Plain(int32)
            newobj instance void IntOp::.ctor(object, native int)
            pop
            leave no_throw
        } catch [mscorlib]System.ArgumentException {
            pop
            leave ok
        }
    ok: ldc.i4.0
        ret
    no_throw:
        ldc.i4.s 31
        ret
    bad:
        ldc.i4.s 30
        ret
    }

    .method static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 2
        .locals init (int32 r)
        call int32 ArrayEdges::Rank3()
        dup
        stloc.0
        brtrue fail
        call int32 ArrayEdges::LowerBoundFive()
        dup
        stloc.0
        brtrue fail
        ldc.i4.m1
        call bool ArrayEdges::NewarrMinusOne(int32)
        brfalse f20
        ldc.i8 0x100000000
        call bool ArrayEdges::NewarrOverflows(int64)
        brfalse f21
        call int32 ArrayEdges::Delegates()
        dup
        stloc.0
        brtrue fail
        ldc.i4.s 100
        ret
    f20: ldc.i4.s 20
        ret
    f21: ldc.i4.s 21
        ret
    fail:
        ldstr "failed: "
        ldloc.0
        box [mscorlib]System.Int32
        call string [mscorlib]System.String::Concat(object, object)
        call void [mscorlib]System.Console::WriteLine(string)
        ldloc.0
        ret
    }
}
