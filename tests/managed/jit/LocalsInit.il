// Self-checking: a method whose locals are declared with init reads each before any store and
// sees zero or null, even after a call that left nonzero values in the same stack area; under
// -O=unsafe only such locals are zeroed. The number of the first local that is not zero is
// returned (its kind is the declaration's order); 99 if zeroing is redone inside a loop.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly LocalsInit { .ver 1:0:0:0 }
.module LocalsInit.exe

.class private auto ansi beforefieldinit LocalsInit extends [mscorlib]System.Object
{
    .field public static int32 Cell

    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }

    // Leaves nonzero values in locals laid out like Check's.
    .method private hidebysig static void Dirty() cil managed noinlining
    {
        .maxstack 2
        .locals init (
        bool V0,
        char V1,
        int8 V2,
        uint8 V3,
        int16 V4,
        uint16 V5,
        int32 V6,
        uint32 V7,
        int64 V8,
        uint64 V9,
        float32 V10,
        float64 V11,
        native int V12,
        native unsigned int V13,
        object V14,
        string V15,
        class LocalsInit V16,
        int32[] V17,
        string[] V18,
        int32* V19,
        int32& V20)
        ldc.i4.1
        stloc V0
        ldc.i4 0x41
        stloc V1
        ldc.i4.m1
        stloc V2
        ldc.i4 0xff
        stloc V3
        ldc.i4.m1
        stloc V4
        ldc.i4 0xffff
        stloc V5
        ldc.i4.m1
        stloc V6
        ldc.i4.m1
        stloc V7
        ldc.i8 -1
        stloc V8
        ldc.i8 0x123456789
        stloc V9
        ldc.r4 1.5
        stloc V10
        ldc.r8 -2.5
        stloc V11
        ldc.i4.m1
        conv.i
        stloc V12
        ldc.i4.7
        conv.u
        stloc V13
        newobj instance void [mscorlib]System.Object::.ctor()
        stloc V14
        ldstr "dirty"
        stloc V15
        newobj instance void LocalsInit::.ctor()
        stloc V16
        ldc.i4.3
        newarr [mscorlib]System.Int32
        stloc V17
        ldc.i4.1
        newarr [mscorlib]System.String
        stloc V18
        ldc.i4 0x1000
        conv.u
        stloc V19
        ldsflda int32 LocalsInit::Cell
        stloc V20
        ret
    }

    .method private hidebysig static int32 Check() cil managed noinlining
    {
        .maxstack 2
        .locals init (
        bool V0,
        char V1,
        int8 V2,
        uint8 V3,
        int16 V4,
        uint16 V5,
        int32 V6,
        uint32 V7,
        int64 V8,
        uint64 V9,
        float32 V10,
        float64 V11,
        native int V12,
        native unsigned int V13,
        object V14,
        string V15,
        class LocalsInit V16,
        int32[] V17,
        string[] V18,
        int32* V19,
        int32& V20)
        ldloc V0
        brtrue Fail1
        ldloc V1
        brtrue Fail2
        ldloc V2
        brtrue Fail3
        ldloc V3
        brtrue Fail4
        ldloc V4
        brtrue Fail5
        ldloc V5
        brtrue Fail6
        ldloc V6
        brtrue Fail7
        ldloc V7
        brtrue Fail8
        ldloc V8
        ldc.i8 0
        bne.un Fail9
        ldloc V9
        ldc.i8 0
        bne.un Fail10
        ldloc V10
        conv.r8
        ldc.r8 0.0
        bne.un Fail11
        ldloc V11
        conv.r8
        ldc.r8 0.0
        bne.un Fail12
        ldloc V12
        brtrue Fail13
        ldloc V13
        brtrue Fail14
        ldloc V14
        brtrue Fail15
        ldloc V15
        brtrue Fail16
        ldloc V16
        brtrue Fail17
        ldloc V17
        brtrue Fail18
        ldloc V18
        brtrue Fail19
        ldloc V19
        brtrue Fail20
        ldloc V20
        brtrue Fail21
        ldc.i4.0
        ret
    Fail1:
        ldc.i4 1
        ret
    Fail2:
        ldc.i4 2
        ret
    Fail3:
        ldc.i4 3
        ret
    Fail4:
        ldc.i4 4
        ret
    Fail5:
        ldc.i4 5
        ret
    Fail6:
        ldc.i4 6
        ret
    Fail7:
        ldc.i4 7
        ret
    Fail8:
        ldc.i4 8
        ret
    Fail9:
        ldc.i4 9
        ret
    Fail10:
        ldc.i4 10
        ret
    Fail11:
        ldc.i4 11
        ret
    Fail12:
        ldc.i4 12
        ret
    Fail13:
        ldc.i4 13
        ret
    Fail14:
        ldc.i4 14
        ret
    Fail15:
        ldc.i4 15
        ret
    Fail16:
        ldc.i4 16
        ret
    Fail17:
        ldc.i4 17
        ret
    Fail18:
        ldc.i4 18
        ret
    Fail19:
        ldc.i4 19
        ret
    Fail20:
        ldc.i4 20
        ret
    Fail21:
        ldc.i4 21
        ret
    }

    // Zero locals in a loop: the second round still reads the first round's stores, so the
    // zeroing happens once on entry, not per block.
    .method private hidebysig static int32 Loop() cil managed noinlining
    {
        .maxstack 2
        .locals init (int32 i, int32 seen, object o)
    Top:
        ldloc o
        brtrue.s Second
        ldloc seen
        brtrue.s Bad
        ldc.i4.1
        stloc seen
        newobj instance void [mscorlib]System.Object::.ctor()
        stloc o
        br.s Top
    Second:
        ldloc seen
        ldc.i4.1
        beq.s Good
    Bad:
        ldc.i4.m1
        ret
    Good:
        ldc.i4.0
        ret
    }

    .method private hidebysig static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 2
        .locals init (int32 r)
        call void LocalsInit::Dirty()
        call int32 LocalsInit::Check()
        dup
        stloc r
        brtrue.s Failed
        call void LocalsInit::Dirty()
        call int32 LocalsInit::Check()
        dup
        stloc r
        brtrue.s Failed
        call int32 LocalsInit::Loop()
        brtrue.s LoopFailed
        ldc.i4 100
        ret
    LoopFailed:
        ldc.i4 99
        ret
    Failed:
        ldloc r
        ret
    }
}
