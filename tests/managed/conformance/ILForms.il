// What C# never emits: the prefixes (volatile., unaligned., no., readonly., constrained.,
// tail.), jmp, calli through ldftn and ldvirtftn, localloc, typed references and fault blocks.
// Main returns 100, or the number of the failed case.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly ILForms { .ver 1:0:0:0 }
.module ILForms.exe

.class private sequential ansi sealed beforefieldinit Pt extends [mscorlib]System.ValueType
{
    .field public int32 X
    .method public hidebysig virtual instance string ToString() cil managed
    {
        ldstr "pt"
        ret
    }
}

.class private auto ansi beforefieldinit Animal extends [mscorlib]System.Object
{
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }
    .method public hidebysig newslot virtual instance int32 Legs() cil managed
    {
        ldc.i4.4
        ret
    }
}

.class private auto ansi beforefieldinit Bird extends Animal
{
    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        ldarg.0
        call instance void Animal::.ctor()
        ret
    }
    .method public hidebysig virtual instance int32 Legs() cil managed
    {
        ldc.i4.2
        ret
    }
}

.class private abstract auto ansi sealed beforefieldinit ILForms extends [mscorlib]System.Object
{
    .field private static int32 shared
    .field private static int32 faults

    .method private hidebysig static int32 Add3(int32 a, int32 b, int32 c) cil managed
    {
        ldarg.0
        ldarg.1
        add
        ldarg.2
        add
        ret
    }

    // jmp hands the caller's arguments to Add3.
    .method private hidebysig static int32 Forward(int32 a, int32 b, int32 c) cil managed
    {
        jmp int32 ILForms::Add3(int32, int32, int32)
    }

    .method private hidebysig static int64 Mul(int64 a, int64 b) cil managed
    {
        ldarg.0
        ldarg.1
        tail. call int64 ILForms::MulInner(int64, int64)
        ret
    }

    .method private hidebysig static int64 MulInner(int64 a, int64 b) cil managed
    {
        ldarg.0
        ldarg.1
        mul
        ret
    }

    // Fault runs only when the try throws.
    .method private hidebysig static void Faulting(bool fail) cil managed
    {
        .try {
            ldarg.0
            brfalse.s Done
            newobj instance void [mscorlib]System.InvalidOperationException::.ctor()
            throw
        Done:
            leave.s Out
        } fault {
            ldsfld int32 ILForms::faults
            ldc.i4.1
            add
            stsfld int32 ILForms::faults
            endfault
        }
    Out:
        ret
    }

    .method private hidebysig static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 8
        .locals init (int32 v, int64 w, int32* p, object o, typedref tr, class Animal a, valuetype Pt pt, native int buf)

        // 1: volatile. and unaligned. loads and stores
        ldsflda int32 ILForms::shared
        ldc.i4 12345
        volatile.
        stind.i4
        ldsflda int32 ILForms::shared
        unaligned. 1
        ldind.i4
        ldc.i4 12345
        beq.s C2
        ldc.i4.1
        ret
    C2: // 2: localloc, with an unaligned int64 store and load at an odd address
        ldc.i4.s 32
        localloc
        stloc.s buf
        ldloc.s buf
        ldc.i4.3
        add
        ldc.i8 0x0102030405060708
        unaligned. 1
        stind.i8
        ldloc.s buf
        ldc.i4.3
        add
        unaligned. 1
        ldind.i8
        ldc.i8 0x0102030405060708
        beq.s C3
        ldc.i4.2
        ret
    C3: // 3: jmp
        ldc.i4.1
        ldc.i4.2
        ldc.i4.3
        call int32 ILForms::Forward(int32, int32, int32)
        ldc.i4.6
        beq.s C4
        ldc.i4.3
        ret
    C4: // 4: calli through ldftn
        ldc.i4.s 10
        ldc.i4.s 20
        ldc.i4.s 30
        ldftn int32 ILForms::Add3(int32, int32, int32)
        calli int32(int32, int32, int32)
        ldc.i4.s 60
        beq.s C5
        ldc.i4.4
        ret
    C5: // 5: calli through ldvirtftn picks the override
        newobj instance void Bird::.ctor()
        stloc.s a
        ldloc.s a
        ldloc.s a
        ldvirtftn instance int32 Animal::Legs()
        calli instance int32()
        ldc.i4.2
        beq.s C6
        ldc.i4.5
        ret
    C6: // 6: tail. call
        ldc.i8 -3
        ldc.i8 0x100000000
        call int64 ILForms::Mul(int64, int64)
        ldc.i8 -12884901888
        beq.s C7
        ldc.i4.6
        ret
    C7: // 7: typed references
        ldc.i4 77
        stloc.0
        ldloca.s v
        mkrefany [mscorlib]System.Int32
        stloc.s tr
        ldloc.s tr
        refanytype
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        ldtoken [mscorlib]System.Int32
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        bne.un.s F7
        ldloc.s tr
        refanyval [mscorlib]System.Int32
        ldc.i4.1
        stind.i4
        ldloc.0
        ldc.i4.1
        beq.s C8
    F7: ldc.i4.7
        ret
    C8: // 8: constrained. calls on a value type and on a reference type
        ldloca.s pt
        constrained. Pt
        callvirt instance string [mscorlib]System.Object::ToString()
        callvirt instance int32 [mscorlib]System.String::get_Length()
        ldc.i4.2
        bne.un.s F8
        newobj instance void Bird::.ctor()
        stloc.s a
        ldloca.s a
        constrained. Animal
        callvirt instance int32 Animal::Legs()
        ldc.i4.2
        beq.s C9
    F8: ldc.i4.8
        ret
    C9: // 9: readonly. ldelema and no. prefixes
        ldc.i4.3
        newarr [mscorlib]System.Int32
        dup
        ldc.i4.1
        ldc.i4.s 9
        stelem.i4
        ldc.i4.1
        readonly.
        ldelema [mscorlib]System.Int32
        ldind.i4
        ldc.i4.s 9
        beq.s C10
        ldc.i4.s 9
        ret
    C10: // 10: fault blocks run on an exception only
        .try {
            ldc.i4.0
            call void ILForms::Faulting(bool)
            ldc.i4.1
            call void ILForms::Faulting(bool)
            leave.s F10
        } catch [mscorlib]System.InvalidOperationException {
            pop
            leave.s C10b
        }
    F10: ldc.i4.s 10
        ret
    C10b:
        ldsfld int32 ILForms::faults
        ldc.i4.1
        beq.s Ok
        ldc.i4.s 11
        ret
    Ok: ldc.i4.s 100
        ret
    }
}
