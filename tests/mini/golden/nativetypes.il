// The binding's word-sized integer in a loop, and a type literal. The assembly carries the
// binding's name, so its System.nint is the native-size type: the loop is plain integer IR.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly 'Qelvan.iOS' { .ver 1:0:0:0 }
.module nativetypes.dll

.class public sequential ansi sealed System.nint extends [mscorlib]System.ValueType
{
    .field private int32 v

    .method public hidebysig specialname static valuetype System.nint op_Implicit(int32 v) cil managed
    {
        .maxstack 8
        .locals init (valuetype System.nint r)
        ldloca.s r
        ldarg.0
        stfld int32 System.nint::v
        ldloc.0
        ret
    }

    .method public hidebysig specialname static int64 op_Implicit(valuetype System.nint n) cil managed
    {
        .maxstack 8
        ldarg.0
        ldfld int32 System.nint::v
        conv.i8
        ret
    }

    .method public hidebysig specialname static valuetype System.nint op_Addition(valuetype System.nint a, valuetype System.nint b) cil managed
    {
        .maxstack 8
        ldarg.0
        ldfld int32 System.nint::v
        ldarg.1
        ldfld int32 System.nint::v
        add
        call valuetype System.nint System.nint::op_Implicit(int32)
        ret
    }

    .method public hidebysig specialname static bool op_LessThan(valuetype System.nint a, valuetype System.nint b) cil managed
    {
        .maxstack 8
        ldarg.0
        ldfld int32 System.nint::v
        ldarg.1
        ldfld int32 System.nint::v
        clt
        ret
    }
}

.class public auto ansi abstract sealed Golden.Native extends [mscorlib]System.Object
{
    // nint s = 0; for (nint i = 0; i < n; i = i + 1) s = s + i; return (long)s;
    .method public static int64 Sum(valuetype System.nint n) cil managed
    {
        .maxstack 8
        .locals init (valuetype System.nint s, valuetype System.nint i)
        ldc.i4.0
        call valuetype System.nint System.nint::op_Implicit(int32)
        stloc.0
        ldc.i4.0
        call valuetype System.nint System.nint::op_Implicit(int32)
        stloc.1
        br.s Test
    Body: ldloc.0
        ldloc.1
        call valuetype System.nint System.nint::op_Addition(valuetype System.nint, valuetype System.nint)
        stloc.0
        ldloc.1
        ldc.i4.1
        call valuetype System.nint System.nint::op_Implicit(int32)
        call valuetype System.nint System.nint::op_Addition(valuetype System.nint, valuetype System.nint)
        stloc.1
    Test: ldloc.1
        ldarg.0
        call bool System.nint::op_LessThan(valuetype System.nint, valuetype System.nint)
        brtrue.s Body
        ldloc.0
        call int64 System.nint::op_Implicit(valuetype System.nint)
        ret
    }

    // typeof(int)
    .method public static class [mscorlib]System.Type Literal() cil managed
    {
        .maxstack 8
        ldtoken [mscorlib]System.Int32
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        ret
    }
}
