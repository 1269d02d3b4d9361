// The binding's nuint and nfloat operators and the constructors of all three, in an assembly
// with the second binding name: unsigned division, shift and comparison, widening and
// narrowing, float arithmetic and comparison, a constructor on a local (a move into it) and one
// through a reference (a store). The bodies are placeholders; the callers' IR shows which calls
// became instructions. The nfloat bitwise and and the nint increment stay calls (kept out of
// line, so that the inliner does not hide them).
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly 'Qelvan.Mac' { .ver 1:0:0:0 }
.module nativeops.dll

.class public sequential ansi sealed System.nint extends [mscorlib]System.ValueType
{
    .field private int32 v
    .method public hidebysig specialname rtspecialname instance void .ctor(int64 v) cil managed
    {
        ret
    }
    .method public hidebysig specialname static valuetype System.nint op_Increment(valuetype System.nint a) cil managed noinlining
    {
        ldarg.0
        ret
    }
}

.class public sequential ansi sealed System.nuint extends [mscorlib]System.ValueType
{
    .field private uint32 v
    .method public hidebysig specialname static valuetype System.nuint op_Division(valuetype System.nuint a, valuetype System.nuint b) cil managed
    {
        ldarg.0
        ret
    }
    .method public hidebysig specialname static valuetype System.nuint op_RightShift(valuetype System.nuint a, int32 b) cil managed
    {
        ldarg.0
        ret
    }
    .method public hidebysig specialname static bool op_GreaterThanOrEqual(valuetype System.nuint a, valuetype System.nuint b) cil managed
    {
        ldc.i4.0
        ret
    }
    .method public hidebysig specialname static uint64 op_Implicit(valuetype System.nuint a) cil managed
    {
        ldc.i4.0
        conv.u8
        ret
    }
    .method public hidebysig specialname static valuetype System.nuint op_Explicit(uint64 v) cil managed
    {
        .locals init (valuetype System.nuint r)
        ldloc.0
        ret
    }
}

.class public sequential ansi sealed System.nfloat extends [mscorlib]System.ValueType
{
    .field private float32 v
    .method public hidebysig specialname rtspecialname instance void .ctor(float64 v) cil managed
    {
        ret
    }
    .method public hidebysig specialname static valuetype System.nfloat op_Multiply(valuetype System.nfloat a, valuetype System.nfloat b) cil managed
    {
        ldarg.0
        ret
    }
    .method public hidebysig specialname static valuetype System.nfloat op_Modulus(valuetype System.nfloat a, valuetype System.nfloat b) cil managed
    {
        ldarg.0
        ret
    }
    .method public hidebysig specialname static valuetype System.nfloat op_UnaryNegation(valuetype System.nfloat a) cil managed
    {
        ldarg.0
        ret
    }
    .method public hidebysig specialname static valuetype System.nfloat op_BitwiseAnd(valuetype System.nfloat a, valuetype System.nfloat b) cil managed noinlining
    {
        ldarg.0
        ret
    }
    .method public hidebysig specialname static bool op_LessThan(valuetype System.nfloat a, valuetype System.nfloat b) cil managed
    {
        ldc.i4.0
        ret
    }
    .method public hidebysig specialname static valuetype System.nfloat op_Explicit(float64 v) cil managed
    {
        .locals init (valuetype System.nfloat r)
        ldloc.0
        ret
    }
    .method public hidebysig specialname static float64 op_Implicit(valuetype System.nfloat a) cil managed
    {
        ldc.r8 0.0
        ret
    }
}

.class public auto ansi abstract sealed Golden.NativeOps extends [mscorlib]System.Object
{
    // (a / b) >> s
    .method public static valuetype System.nuint DivShr(valuetype System.nuint a, valuetype System.nuint b, int32 s) cil managed
    {
        ldarg.0
        ldarg.1
        call valuetype System.nuint System.nuint::op_Division(valuetype System.nuint, valuetype System.nuint)
        ldarg.2
        call valuetype System.nuint System.nuint::op_RightShift(valuetype System.nuint, int32)
        ret
    }

    // a >= b
    .method public static bool AtLeast(valuetype System.nuint a, valuetype System.nuint b) cil managed
    {
        ldarg.0
        ldarg.1
        call bool System.nuint::op_GreaterThanOrEqual(valuetype System.nuint, valuetype System.nuint)
        ret
    }

    // (ulong)(nuint)v
    .method public static uint64 Truncate(uint64 v) cil managed
    {
        ldarg.0
        call valuetype System.nuint System.nuint::op_Explicit(uint64)
        call uint64 System.nuint::op_Implicit(valuetype System.nuint)
        ret
    }

    // -(a * b) % a
    .method public static valuetype System.nfloat FloatOps(valuetype System.nfloat a, valuetype System.nfloat b) cil managed
    {
        ldarg.0
        ldarg.1
        call valuetype System.nfloat System.nfloat::op_Multiply(valuetype System.nfloat, valuetype System.nfloat)
        call valuetype System.nfloat System.nfloat::op_UnaryNegation(valuetype System.nfloat)
        ldarg.0
        call valuetype System.nfloat System.nfloat::op_Modulus(valuetype System.nfloat, valuetype System.nfloat)
        ret
    }

    // a < b
    .method public static bool Less(valuetype System.nfloat a, valuetype System.nfloat b) cil managed
    {
        ldarg.0
        ldarg.1
        call bool System.nfloat::op_LessThan(valuetype System.nfloat, valuetype System.nfloat)
        ret
    }

    // (double)(nfloat)d: rounded to float32
    .method public static float64 Round(float64 d) cil managed
    {
        ldarg.0
        call valuetype System.nfloat System.nfloat::op_Explicit(float64)
        call float64 System.nfloat::op_Implicit(valuetype System.nfloat)
        ret
    }

    // a & b: no instruction for it, a call
    .method public static valuetype System.nfloat And(valuetype System.nfloat a, valuetype System.nfloat b) cil managed
    {
        ldarg.0
        ldarg.1
        call valuetype System.nfloat System.nfloat::op_BitwiseAnd(valuetype System.nfloat, valuetype System.nfloat)
        ret
    }

    // nint n = new nint(v); n++; return n;
    .method public static valuetype System.nint LocalCtor(int64 v) cil managed
    {
        .maxstack 8
        .locals init (valuetype System.nint n)
        ldloca.s n
        ldarg.0
        call instance void System.nint::.ctor(int64)
        ldloc.0
        call valuetype System.nint System.nint::op_Increment(valuetype System.nint)
        ret
    }

    // f = new nfloat(d), through the reference
    .method public static void RefCtor(valuetype System.nfloat& f, float64 d) cil managed
    {
        ldarg.0
        ldarg.1
        call instance void System.nfloat::.ctor(float64)
        ret
    }
}
