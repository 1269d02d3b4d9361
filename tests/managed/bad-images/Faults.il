// Malformed metadata uses and IL that once crashed, asserted or hung the runtime. Each case is a
// method that Main calls inside a handler: it must raise the exception named in its comment (where
// the method is compiled, so that the caller catches it) or, with None, return 7. Main returns 100,
// or the number of the first case that went otherwise.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly Faults { .ver 1:0:0:0 }
.module Faults.exe

.class private auto ansi sealed StaticInvoke extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object o, native int m) runtime managed {}
    .method public hidebysig static int32 Invoke(int32 a) runtime managed {}
    .method public hidebysig static class [mscorlib]System.IAsyncResult BeginInvoke(int32 a,
        class [mscorlib]System.AsyncCallback cb, object o) runtime managed {}
}

// A static field typed by a type variable in a class that has none.
.class private auto ansi beforefieldinit VarField extends [mscorlib]System.Object
{
    .field public static !0 f
}

// An Invoke whose result carries a modifier naming a type that does not exist.
.class private auto ansi sealed ModoptInvoke extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object o, native int m) runtime managed {}
    .method public hidebysig virtual instance int32
        modopt([mscorlib]System.Runtime.CompilerServices.NoSuchType) Invoke(int32 a) runtime managed {}
}

.class private auto ansi beforefieldinit Faults extends [mscorlib]System.Object
{
    .field public int32 f

    // PInvokeImpl in its flags but no import row.
    .method public static flags(0x2016) void NoImport() cil managed preservesig {}

    .method public static int32 Target(int32 a) cil managed noinlining
    {
        .maxstack 1
        ldarg.0
        ret
    }

    // 1: System.BadImageFormatException
    .method private hidebysig static int32 LdfldMethodToken(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldnull
        .emitbyte 0x7B
        .emitbyte 0x01
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x06
        ret
    }

    // 2: System.BadImageFormatException
    .method private hidebysig static int32 StfldTypeDefToken(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldnull
        ldc.i4.0
        .emitbyte 0x7D
        .emitbyte 0x02
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x02
        ldc.i4.7
        ret
    }

    // 3: System.InvalidProgramException
    .method private hidebysig static int32 JoinEmptyThenOne(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldarg.0
        brtrue.s One
        br.s Join
    One:
        ldc.i4.1
    Join:
        pop
        ldc.i4.7
        ret
    }

    // 4: System.InvalidProgramException
    .method private hidebysig static int32 BackEdgeCarriesOne(int32 a) cil managed noinlining
    {
        .maxstack 8
    Top:
        ldarg.0
        brfalse.s Done
        ldc.i4.1
        br.s Top
    Done:
        ldc.i4.7
        ret
    }

    // 5: System.MissingMethodException
    .method private hidebysig static int32 PInvokeWithoutImport(int32 a) cil managed noinlining
    {
        .maxstack 8
        call void Faults::NoImport()
        ldc.i4.7
        ret
    }

    // 6: returns 7
    .method private hidebysig static int32 BreakOpcode(int32 a) cil managed noinlining
    {
        .maxstack 8
        break
        ldc.i4.7
        ret
    }

    // 7: returns 7
    .method private hidebysig static int32 DebuggerBreak(int32 a) cil managed noinlining
    {
        .maxstack 8
        call void [mscorlib]System.Diagnostics.Debugger::Break()
        ldc.i4.7
        ret
    }

    // 8: System.OutOfMemoryException
    .method private hidebysig static int32 ByteArrayOf2GiB(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4 0x7FFFFFFF
        newarr [mscorlib]System.Byte
        ldlen
        conv.i4
        ret
    }

    // 9: System.OutOfMemoryException
    .method private hidebysig static int32 LongArrayOf4GiB(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4 0x20000000
        newarr [mscorlib]System.Int64
        ldlen
        conv.i4
        ret
    }

    // 10: System.MissingMethodException
    .method private hidebysig static int32 StdcallMemberRef(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4.7
        call unmanaged stdcall int32 Faults::Target(int32)
        ret
    }

    // 11: System.BadImageFormatException
    .method private hidebysig static int32 LdstrPastHeap(int32 a) cil managed noinlining
    {
        .maxstack 8
        .emitbyte 0x72
        .emitbyte 0xF0
        .emitbyte 0xFF
        .emitbyte 0xFF
        .emitbyte 0x70
        pop
        ldc.i4.7
        ret
    }

    // 12: System.BadImageFormatException
    .method private hidebysig static int32 LdstrMethodToken(int32 a) cil managed noinlining
    {
        .maxstack 8
        .emitbyte 0x72
        .emitbyte 0x01
        .emitbyte 0x00
        .emitbyte 0x00
        .emitbyte 0x06
        pop
        ldc.i4.7
        ret
    }

    // 13: System.InvalidProgramException (a leave into the finally handler of its own try)
    .method private hidebysig static int32 LeaveIntoFinally(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 r)
        .try {
            ldc.i4.7
            stloc.0
            leave.s InFinally
        } finally {
            nop
        InFinally:
            endfinally
        }
        ldloc.0
        ret
    }

    // 14: System.InvalidProgramException (a branch into a catch handler)
    .method private hidebysig static int32 BranchIntoCatch(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (int32 r)
        ldarg.0
        brtrue.s InCatch
        .try {
            ldc.i4.7
            stloc.0
            leave.s Out
        } catch [mscorlib]System.Exception {
            pop
        InCatch:
            leave.s Out
        }
    Out:
        ldloc.0
        ret
    }

    // 15: System.BadImageFormatException (a string past the heap in a block that only throws,
    // whose string loads when the block runs)
    .method private hidebysig static int32 LdstrPastHeapCold(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldarg.0
        brtrue.s Throw
        ldc.i4.7
        ret
    Throw:
        .emitbyte 0x72
        .emitbyte 0xF0
        .emitbyte 0xFF
        .emitbyte 0xFF
        .emitbyte 0x70
        newobj instance void [mscorlib]System.Exception::.ctor(string)
        throw
    }

    // 16: System.InvalidProgramException (a delegate's Invoke that is static: no receiver to
    // call through)
    .method private hidebysig static int32 StaticDelegateInvoke(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4.7
        call int32 StaticInvoke::Invoke(int32)
        ret
    }

    // 17: System.InvalidProgramException (a static BeginInvoke)
    .method private hidebysig static int32 StaticDelegateBeginInvoke(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4.7
        ldnull
        ldnull
        call class [mscorlib]System.IAsyncResult StaticInvoke::BeginInvoke(int32,
            class [mscorlib]System.AsyncCallback, object)
        pop
        ldc.i4.7
        ret
    }

    .method public hidebysig static !0 VarResult() cil managed noinlining
    {
        .maxstack 1
        ldnull
        ret
    }

    .method public hidebysig static void Generic<T>() cil managed noinlining
    {
        ret
    }

    // 18: System.InvalidProgramException (a local typed by a type variable outside generic code)
    .method private hidebysig static int32 VarLocal(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (!0 v)
        ldc.i4.7
        ret
    }

    // 19: System.TypeLoadException (the type of box is a type variable outside generic code)
    .method private hidebysig static int32 BoxVar(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4.7
        box !0
        pop
        ldc.i4.7
        ret
    }

    // 20: System.TypeLoadException (the same in ldelem)
    .method private hidebysig static int32 LdelemVar(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4.1
        newarr [mscorlib]System.Object
        ldc.i4.0
        ldelem !!0
        pop
        ldc.i4.7
        ret
    }

    // 21: System.TypeLoadException (the same in ldobj)
    .method private hidebysig static int32 LdobjVar(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (object o)
        ldloca.s 0
        ldobj !0
        pop
        ldc.i4.7
        ret
    }

    // 22: System.InvalidProgramException (a callee whose result is a type variable)
    .method private hidebysig static int32 CallVarResult(int32 a) cil managed noinlining
    {
        .maxstack 8
        call !0 Faults::VarResult()
        pop
        ldc.i4.7
        ret
    }

    // 23: System.InvalidProgramException (a generic method instantiated over a type variable)
    .method private hidebysig static int32 CallOpenInstance(int32 a) cil managed noinlining
    {
        .maxstack 8
        call void Faults::Generic<!!0>()
        ldc.i4.7
        ret
    }

    // 24: System.TypeLoadException (a class with a field typed by a type variable)
    .method private hidebysig static int32 VarStaticField(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldsfld !0 VarField::f
        pop
        ldc.i4.7
        ret
    }

    // 25: returns 7 (a delegate marshalled to native code whose Invoke's modifier does not load:
    // the modifier names no calling convention)
    .method private hidebysig static int32 ModoptToNative(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldnull
        ldftn int32 Faults::Target(int32)
        newobj instance void ModoptInvoke::.ctor(object, native int)
        call native int [mscorlib]System.Runtime.InteropServices.Marshal::GetFunctionPointerForDelegate(
            class [mscorlib]System.Delegate)
        pop
        ldc.i4.7
        ret
    }

    .method public hidebysig static void TakesTypedRef(typedref r) cil managed noinlining
    {
        ret
    }

    // 26: System.NotSupportedException inside the reflection call's TargetInvocationException (a
    // typed reference passed in an argument array)
    .method private hidebysig static int32 ReflectTypedRef(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldtoken Faults
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(
            valuetype [mscorlib]System.RuntimeTypeHandle)
        ldstr "TakesTypedRef"
        callvirt instance class [mscorlib]System.Reflection.MethodInfo [mscorlib]System.Type::GetMethod(string)
        ldnull
        ldc.i4.1
        newarr [mscorlib]System.Object
        callvirt instance object [mscorlib]System.Reflection.MethodBase::Invoke(object, object[])
        pop
        ldc.i4.7
        ret
    }

    // 27: System.TypeLoadException (ldelem of System.Void, its value carried to the next block)
    .method private hidebysig static int32 LdelemVoid(int32 a) cil managed noinlining
    {
        .maxstack 8
        ldc.i4.1
        newarr [mscorlib]System.Object
        ldc.i4.0
        ldelem [mscorlib]System.Void
        br.s Joined
    Joined:
        pop
        ldc.i4.7
        ret
    }

    // 28: System.TypeLoadException (the same with ldobj)
    .method private hidebysig static int32 LdobjVoid(int32 a) cil managed noinlining
    {
        .maxstack 8
        .locals init (object o)
        ldloca.s 0
        ldobj [mscorlib]System.Void
        br.s Joined
    Joined:
        pop
        ldc.i4.7
        ret
    }

    .method private hidebysig static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 8
        .locals init (int32 r)
        .try {
            ldc.i4.0
            call int32 Faults::LdfldMethodToken(int32)
            pop
            leave Wrong1
        } catch [mscorlib]System.BadImageFormatException {
            pop
            leave Next1
        }
    Wrong1:
        ldc.i4 1
        ret
    Next1:
        .try {
            ldc.i4.0
            call int32 Faults::StfldTypeDefToken(int32)
            pop
            leave Wrong2
        } catch [mscorlib]System.BadImageFormatException {
            pop
            leave Next2
        }
    Wrong2:
        ldc.i4 2
        ret
    Next2:
        .try {
            ldc.i4.0
            call int32 Faults::JoinEmptyThenOne(int32)
            pop
            leave Wrong3
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next3
        }
    Wrong3:
        ldc.i4 3
        ret
    Next3:
        .try {
            ldc.i4.0
            call int32 Faults::BackEdgeCarriesOne(int32)
            pop
            leave Wrong4
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next4
        }
    Wrong4:
        ldc.i4 4
        ret
    Next4:
        .try {
            ldc.i4.0
            call int32 Faults::PInvokeWithoutImport(int32)
            pop
            leave Wrong5
        } catch [mscorlib]System.MissingMethodException {
            pop
            leave Next5
        }
    Wrong5:
        ldc.i4 5
        ret
    Next5:
        ldc.i4.0
        call int32 Faults::BreakOpcode(int32)
        ldc.i4.7
        beq Next6
        ldc.i4 6
        ret
    Next6:
        ldc.i4.0
        call int32 Faults::DebuggerBreak(int32)
        ldc.i4.7
        beq Next7
        ldc.i4 7
        ret
    Next7:
        .try {
            ldc.i4.0
            call int32 Faults::ByteArrayOf2GiB(int32)
            pop
            leave Wrong8
        } catch [mscorlib]System.OutOfMemoryException {
            pop
            leave Next8
        }
    Wrong8:
        ldc.i4 8
        ret
    Next8:
        .try {
            ldc.i4.0
            call int32 Faults::LongArrayOf4GiB(int32)
            pop
            leave Wrong9
        } catch [mscorlib]System.OutOfMemoryException {
            pop
            leave Next9
        }
    Wrong9:
        ldc.i4 9
        ret
    Next9:
        .try {
            ldc.i4.0
            call int32 Faults::StdcallMemberRef(int32)
            pop
            leave Wrong10
        } catch [mscorlib]System.MissingMethodException {
            pop
            leave Next10
        }
    Wrong10:
        ldc.i4 10
        ret
    Next10:
        .try {
            ldc.i4.0
            call int32 Faults::LdstrPastHeap(int32)
            pop
            leave Wrong11
        } catch [mscorlib]System.BadImageFormatException {
            pop
            leave Next11
        }
    Wrong11:
        ldc.i4 11
        ret
    Next11:
        .try {
            ldc.i4.0
            call int32 Faults::LdstrMethodToken(int32)
            pop
            leave Wrong12
        } catch [mscorlib]System.BadImageFormatException {
            pop
            leave Next12
        }
    Wrong12:
        ldc.i4 12
        ret
    Next12:
        .try {
            ldc.i4.0
            call int32 Faults::LeaveIntoFinally(int32)
            pop
            leave Wrong13
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next13
        }
    Wrong13:
        ldc.i4 13
        ret
    Next13:
        .try {
            ldc.i4.0
            call int32 Faults::BranchIntoCatch(int32)
            pop
            leave Wrong14
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next14
        }
    Wrong14:
        ldc.i4 14
        ret
    Next14:
        .try {
            ldc.i4.0
            call int32 Faults::LdstrPastHeapCold(int32)
            pop
            leave Wrong15
        } catch [mscorlib]System.BadImageFormatException {
            pop
            leave Next15
        }
    Wrong15:
        ldc.i4 15
        ret
    Next15:
        .try {
            ldc.i4.0
            call int32 Faults::StaticDelegateInvoke(int32)
            pop
            leave Wrong16
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next16
        }
    Wrong16:
        ldc.i4 16
        ret
    Next16:
        .try {
            ldc.i4.0
            call int32 Faults::StaticDelegateBeginInvoke(int32)
            pop
            leave Wrong17
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next17
        }
    Wrong17:
        ldc.i4 17
        ret
    Next17:
        .try {
            ldc.i4.0
            call int32 Faults::VarLocal(int32)
            pop
            leave Wrong18
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next18
        }
    Wrong18:
        ldc.i4 18
        ret
    Next18:
        .try {
            ldc.i4.0
            call int32 Faults::BoxVar(int32)
            pop
            leave Wrong19
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next19
        }
    Wrong19:
        ldc.i4 19
        ret
    Next19:
        .try {
            ldc.i4.0
            call int32 Faults::LdelemVar(int32)
            pop
            leave Wrong20
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next20
        }
    Wrong20:
        ldc.i4 20
        ret
    Next20:
        .try {
            ldc.i4.0
            call int32 Faults::LdobjVar(int32)
            pop
            leave Wrong21
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next21
        }
    Wrong21:
        ldc.i4 21
        ret
    Next21:
        .try {
            ldc.i4.0
            call int32 Faults::CallVarResult(int32)
            pop
            leave Wrong22
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next22
        }
    Wrong22:
        ldc.i4 22
        ret
    Next22:
        .try {
            ldc.i4.0
            call int32 Faults::CallOpenInstance(int32)
            pop
            leave Wrong23
        } catch [mscorlib]System.InvalidProgramException {
            pop
            leave Next23
        }
    Wrong23:
        ldc.i4 23
        ret
    Next23:
        .try {
            ldc.i4.0
            call int32 Faults::VarStaticField(int32)
            pop
            leave Wrong24
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next24
        }
    Wrong24:
        ldc.i4 24
        ret
    Next24:
        ldc.i4.0
        call int32 Faults::ModoptToNative(int32)
        ldc.i4.7
        beq Next25
        ldc.i4 25
        ret
    Next25:
        .try {
            ldc.i4.0
            call int32 Faults::ReflectTypedRef(int32)
            pop
            leave Wrong26
        } catch [mscorlib]System.Reflection.TargetInvocationException {
            callvirt instance class [mscorlib]System.Exception [mscorlib]System.Exception::get_InnerException()
            isinst [mscorlib]System.NotSupportedException
            brfalse.s Caught26
            ldc.i4.1
            stloc.0
        Caught26:
            leave After26
        }
    After26:
        ldloc.0
        brtrue Next26
    Wrong26:
        ldc.i4 26
        ret
    Next26:
        .try {
            ldc.i4.0
            call int32 Faults::LdelemVoid(int32)
            pop
            leave Wrong27
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next27
        }
    Wrong27:
        ldc.i4 27
        ret
    Next27:
        .try {
            ldc.i4.0
            call int32 Faults::LdobjVoid(int32)
            pop
            leave Wrong28
        } catch [mscorlib]System.TypeLoadException {
            pop
            leave Next28
        }
    Wrong28:
        ldc.i4 28
        ret
    Next28:
        ldc.i4.s 100
        ret
    }
}
