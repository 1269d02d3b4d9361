// calli through a null pointer raises NullReferenceException in the calling method: the call
// faults at address 0 with the caller's return address on top of the stack, and the trace
// starts at the caller. Signatures with no, one and several stack arguments and a 64-bit
// result; the same calls through a real pointer return normally. Returns 100, or the number of
// the first failed case.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly CalliNull { .ver 1:0:0:0 }
.module CalliNull.exe

.class private auto ansi abstract sealed Program extends [mscorlib]System.Object
{
    .field static int32 touched

    .method static void Touch() cil managed
    {
        ldc.i4.1
        stsfld int32 Program::touched
        ret
    }

    .method static int32 Inc(int32 x) cil managed
    {
        ldarg.0
        ldc.i4.1
        add
        ret
    }

    .method static int64 Sum3(int32 a, int32 b, int32 c) cil managed
    {
        ldarg.0
        ldarg.1
        add
        ldarg.2
        add
        conv.i8
        ret
    }

    // kind 0: void(), 1: int32(int32), 2: int64(int32, int32, int32); the result as int32.
    .method static int32 CallThrough(int32 kind, native int fp) cil managed noinlining
    {
        ldarg.0
        switch (K0, K1, K2)
        ldc.i4.m1
        ret
    K0:
        ldarg.1
        calli void()
        ldsfld int32 Program::touched
        ret
    K1:
        ldc.i4.s 41
        ldarg.1
        calli int32(int32)
        ret
    K2:
        ldc.i4.1
        ldc.i4.2
        ldc.i4.3
        ldarg.1
        calli int64(int32, int32, int32)
        conv.i4
        ret
    }

    .method static native int Pointer(int32 kind) cil managed
    {
        ldarg.0
        switch (K0, K1, K2)
        ldc.i4.0
        conv.i
        ret
    K0:
        ldftn void Program::Touch()
        ret
    K1:
        ldftn int32 Program::Inc(int32)
        ret
    K2:
        ldftn int64 Program::Sum3(int32, int32, int32)
        ret
    }

    // 0 when calli through null raised NullReferenceException whose trace starts in
    // CallThrough, else the failure.
    .method static int32 ThroughNull(int32 kind) cil managed
    {
        .locals init (int32 result)
        .try {
            ldarg.0
            ldc.i4.0
            conv.i
            call int32 Program::CallThrough(int32, native int)
            pop
            ldc.i4.1
            stloc.0
            leave DONE
        } catch [mscorlib]System.NullReferenceException {
            newobj instance void [mscorlib]System.Diagnostics.StackTrace::.ctor(class [mscorlib]System.Exception)
            ldc.i4.0
            callvirt instance class [mscorlib]System.Diagnostics.StackFrame [mscorlib]System.Diagnostics.StackTrace::GetFrame(int32)
            callvirt instance class [mscorlib]System.Reflection.MethodBase [mscorlib]System.Diagnostics.StackFrame::GetMethod()
            callvirt instance string [mscorlib]System.Reflection.MemberInfo::get_Name()
            ldstr "CallThrough"
            call bool [mscorlib]System.String::op_Equality(string, string)
            brtrue.s NAMED
            ldc.i4.2
            stloc.0
            leave DONE
        NAMED:
            ldc.i4.0
            stloc.0
            leave DONE
        } catch [mscorlib]System.Exception {
            pop
            ldc.i4.3
            stloc.0
            leave DONE
        }
    DONE:
        ldloc.0
        ret
    }

    .method static int32 Main() cil managed
    {
        .entrypoint
        .locals init (int32 kind, int32 r)
        ldc.i4.0
        stloc.0
    LOOP:
        // through a real pointer: 1, 42 and 6
        ldloc.0
        ldloc.0
        call native int Program::Pointer(int32)
        call int32 Program::CallThrough(int32, native int)
        ldloc.0
        switch (E0, E1, E2)
    E0:
        ldc.i4.1
        br.s CMP
    E1:
        ldc.i4.s 42
        br.s CMP
    E2:
        ldc.i4.6
    CMP:
        beq.s NULLCASE
        ldloc.0
        ldc.i4.s 10
        mul
        ldc.i4.1
        add
        ret
    NULLCASE:
        ldloc.0
        call int32 Program::ThroughNull(int32)
        stloc.1
        ldloc.1
        brfalse.s NEXT
        ldloc.0
        ldc.i4.s 10
        mul
        ldloc.1
        add
        ldc.i4.1
        add
        ret
    NEXT:
        ldloc.0
        ldc.i4.1
        add
        dup
        stloc.0
        ldc.i4.3
        blt LOOP
        ldc.i4 100
        ret
    }
}
