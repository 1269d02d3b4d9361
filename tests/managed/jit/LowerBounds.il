// A rank-2 int array with lower bounds 3 and -2 (lengths 4 and 5), made by the array constructor
// that takes bounds: its bounds queries, Set, Get and Address over the whole index range.
// Returns 100, or the number of the first failing case.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly LowerBounds { .ver 1:0:0:0 }
.module LowerBounds.exe

.class public auto ansi abstract sealed LowerBounds extends [mscorlib]System.Object
{
    // a[i, j] = i * 100 + j over the whole range, rows outer.
    .method static void Fill(int32[,] a) cil managed
    {
        .maxstack 5
        .locals init (int32 i, int32 j)
        ldc.i4.3
        stloc.0
    ROW:
        ldc.i4.s -2
        stloc.1
    COL:
        ldarg.0
        ldloc.0
        ldloc.1
        ldloc.0
        ldc.i4.s 100
        mul
        ldloc.1
        add
        call instance void int32[,]::Set(int32, int32, int32)
        ldloc.1
        ldc.i4.1
        add
        dup
        stloc.1
        ldc.i4.2
        ble COL
        ldloc.0
        ldc.i4.1
        add
        dup
        stloc.0
        ldc.i4.6
        ble ROW
        ret
    }

    // 0 when every element reads back as Fill wrote it (plus delta at [4, 1]), else 1.
    .method static int32 Verify(int32[,] a, int32 delta) cil managed
    {
        .maxstack 5
        .locals init (int32 i, int32 j, int32 want)
        ldc.i4.3
        stloc.0
    ROW:
        ldc.i4.s -2
        stloc.1
    COL:
        ldloc.0
        ldc.i4.s 100
        mul
        ldloc.1
        add
        stloc.2
        ldloc.0
        ldc.i4.4
        bne.un NOADD
        ldloc.1
        ldc.i4.1
        bne.un NOADD
        ldloc.2
        ldarg.1
        add
        stloc.2
    NOADD:
        ldarg.0
        ldloc.0
        ldloc.1
        call instance int32 int32[,]::Get(int32, int32)
        ldloc.2
        bne.un BAD
        ldloc.1
        ldc.i4.1
        add
        dup
        stloc.1
        ldc.i4.2
        ble COL
        ldloc.0
        ldc.i4.1
        add
        dup
        stloc.0
        ldc.i4.6
        ble ROW
        ldc.i4.0
        ret
    BAD:
        ldc.i4.1
        ret
    }

    .method public static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 5
        .locals init (int32[,] a)
        ldc.i4.3
        ldc.i4.4
        ldc.i4.s -2
        ldc.i4.5
        newobj instance void int32[,]::.ctor(int32, int32, int32, int32)
        stloc.0

        ldloc.0
        callvirt instance int32 [mscorlib]System.Array::get_Rank()
        ldc.i4.2
        bne.un F1
        ldloc.0
        ldc.i4.0
        callvirt instance int32 [mscorlib]System.Array::GetLowerBound(int32)
        ldc.i4.3
        bne.un F2
        ldloc.0
        ldc.i4.1
        callvirt instance int32 [mscorlib]System.Array::GetLowerBound(int32)
        ldc.i4.s -2
        bne.un F2
        ldloc.0
        ldc.i4.0
        callvirt instance int32 [mscorlib]System.Array::GetLength(int32)
        ldc.i4.4
        bne.un F3
        ldloc.0
        ldc.i4.1
        callvirt instance int32 [mscorlib]System.Array::GetLength(int32)
        ldc.i4.5
        bne.un F3
        ldloc.0
        callvirt instance int32 [mscorlib]System.Array::get_Length()
        ldc.i4.s 20
        bne.un F3
        ldloc.0
        ldc.i4.1
        callvirt instance int32 [mscorlib]System.Array::GetUpperBound(int32)
        ldc.i4.2
        bne.un F3

        // A new array is zeroed at its first and last element.
        ldloc.0
        ldc.i4.3
        ldc.i4.s -2
        call instance int32 int32[,]::Get(int32, int32)
        brtrue F4
        ldloc.0
        ldc.i4.6
        ldc.i4.2
        call instance int32 int32[,]::Get(int32, int32)
        brtrue F4

        ldloc.0
        call void LowerBounds::Fill(int32[,])
        ldloc.0
        ldc.i4.0
        call int32 LowerBounds::Verify(int32[,], int32)
        brtrue F5

        // Address of [4, 1] reaches the element Get reads.
        ldloc.0
        ldc.i4.4
        ldc.i4.1
        call instance int32& int32[,]::Address(int32, int32)
        dup
        ldind.i4
        ldc.i4 1000
        add
        stind.i4
        ldloc.0
        ldc.i4 1000
        call int32 LowerBounds::Verify(int32[,], int32)
        brtrue F6

        // Address of the last element, [6, 2].
        ldloc.0
        ldc.i4.6
        ldc.i4.2
        call instance int32& int32[,]::Address(int32, int32)
        ldind.i4
        ldc.i4 602
        bne.un F6
        ldc.i4.s 100
        ret
    F1: ldc.i4.1
        ret
    F2: ldc.i4.2
        ret
    F3: ldc.i4.3
        ret
    F4: ldc.i4.4
        ret
    F5: ldc.i4.5
        ret
    F6: ldc.i4.6
        ret
    }
}
