// Self-checking: every form a delegate can call its method in, alone and combined. A multicast
// of three runs oldest first and returns the last result; open-instance delegates dispatch on
// their first argument (virtually for a virtual method); a static method bound to its first
// argument (a reference or a boxed value) gets it in front of the call's arguments. Each failed
// case returns its number.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly DelegateForms { .ver 1:0:0:0 }
.module DelegateForms.exe

// A delegate type of this program: its Invoke is not a generic instance.
.class private auto ansi sealed IntOp extends [mscorlib]System.MulticastDelegate
{
    .method public hidebysig specialname rtspecialname instance void .ctor(object 'object', native int 'method') runtime managed {}
    .method public hidebysig newslot virtual instance int32 Invoke(int32 x) runtime managed {}
}

.class private auto ansi beforefieldinit Base extends [mscorlib]System.Object
{
    .field public int32 k
    .method public hidebysig specialname rtspecialname instance void .ctor(int32 k) cil managed
    {
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ldarg.0
        ldarg.1
        stfld int32 Base::k
        ret
    }
    .method public hidebysig newslot virtual instance int32 Scale(int32 n) cil managed
    {
        ldarg.1
        ldarg.0
        ldfld int32 Base::k
        mul
        ret
    }
    // Never reads its receiver: callable closed over null.
    .method public hidebysig instance int32 NoThis(int32 n) cil managed
    {
        ldarg.0
        brfalse.s Null
        ldc.i4.m1
        ret
    Null:
        ldarg.1
        ldc.i4 1000
        add
        ret
    }
}

.class private auto ansi beforefieldinit Derived extends Base
{
    .method public hidebysig specialname rtspecialname instance void .ctor(int32 k) cil managed
    {
        ldarg.0
        ldarg.1
        call instance void Base::.ctor(int32)
        ret
    }
    .method public hidebysig virtual instance int32 Scale(int32 n) cil managed
    {
        ldarg.1
        ldarg.0
        ldfld int32 Base::k
        mul
        ldc.i4.1
        add
        ret
    }
}

.class private abstract auto ansi sealed beforefieldinit DelegateForms extends [mscorlib]System.Object
{
    .field static int32 order
    .field static int32 calls

    .method static void Note(int32 id) cil managed
    {
        ldsfld int32 DelegateForms::order
        ldc.i4.s 10
        mul
        ldarg.0
        add
        stsfld int32 DelegateForms::order
        ret
    }
    .method static int32 F1(int32 x) cil managed { ldc.i4.1 call void DelegateForms::Note(int32) ldarg.0 ldc.i4.1 add ret }
    .method static int32 F2(int32 x) cil managed { ldc.i4.2 call void DelegateForms::Note(int32) ldarg.0 ldc.i4.2 add ret }
    .method static int32 F3(int32 x) cil managed { ldc.i4.3 call void DelegateForms::Note(int32) ldarg.0 ldc.i4.3 add ret }

    .method static int32 LenPlus(string s, int32 b) cil managed
    {
        ldsfld int32 DelegateForms::calls
        ldc.i4.1
        add
        stsfld int32 DelegateForms::calls
        ldarg.0
        callvirt instance int32 [mscorlib]System.String::get_Length()
        ldc.i4.s 100
        mul
        ldarg.1
        add
        ret
    }
    .method static int32 AddTo(int32 a, int32 b) cil managed
    {
        ldarg.0
        ldc.i4.s 100
        mul
        ldarg.1
        add
        ret
    }

    .method static class [mscorlib]System.Delegate Combine(class [mscorlib]System.Delegate a, class [mscorlib]System.Delegate b) cil managed
    {
        ldarg.0
        ldarg.1
        call class [mscorlib]System.Delegate [mscorlib]System.Delegate::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        ret
    }

    .method static int32 Main() cil managed
    {
        .entrypoint
        .maxstack 8
        .locals init (class [mscorlib]System.Func`2<int32,int32> m,
                      class [mscorlib]System.Func`3<class Base,int32,int32> open,
                      class [mscorlib]System.Func`2<int32,int32> f,
                      class IntOp op)

        // 1: three static targets, oldest first, the last result.
        ldnull
        ldftn int32 DelegateForms::F1(int32)
        newobj instance void class [mscorlib]System.Func`2<int32,int32>::.ctor(object, native int)
        ldnull
        ldftn int32 DelegateForms::F2(int32)
        newobj instance void class [mscorlib]System.Func`2<int32,int32>::.ctor(object, native int)
        call class [mscorlib]System.Delegate DelegateForms::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        ldnull
        ldftn int32 DelegateForms::F3(int32)
        newobj instance void class [mscorlib]System.Func`2<int32,int32>::.ctor(object, native int)
        call class [mscorlib]System.Delegate DelegateForms::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        castclass class [mscorlib]System.Func`2<int32,int32>
        stloc.0
        ldc.i4.0
        stsfld int32 DelegateForms::order
        ldloc.0
        ldc.i4.s 10
        callvirt instance !1 class [mscorlib]System.Func`2<int32,int32>::Invoke(!0)
        ldc.i4.s 13
        bne.un Fail1
        ldsfld int32 DelegateForms::order
        ldc.i4 123
        bne.un Fail1
        // a second call runs the same chain again
        ldc.i4.0
        stsfld int32 DelegateForms::order
        ldloc.0
        ldc.i4.1
        callvirt instance !1 class [mscorlib]System.Func`2<int32,int32>::Invoke(!0)
        ldc.i4.4
        bne.un Fail1
        ldsfld int32 DelegateForms::order
        ldc.i4 123
        bne.un Fail1

        // 2, 3: open instance over a virtual method dispatches on the first argument.
        ldnull
        ldftn instance int32 Base::Scale(int32)
        newobj instance void class [mscorlib]System.Func`3<class Base,int32,int32>::.ctor(object, native int)
        stloc.1
        ldloc.1
        ldc.i4.3
        newobj instance void Base::.ctor(int32)
        ldc.i4.5
        callvirt instance !2 class [mscorlib]System.Func`3<class Base,int32,int32>::Invoke(!0, !1)
        ldc.i4.s 15
        bne.un Fail2
        ldloc.1
        ldc.i4.3
        newobj instance void Derived::.ctor(int32)
        ldc.i4.5
        callvirt instance !2 class [mscorlib]System.Func`3<class Base,int32,int32>::Invoke(!0, !1)
        ldc.i4.s 16
        bne.un Fail3
        // combined with itself: both run, the last result
        ldloc.1
        ldloc.1
        call class [mscorlib]System.Delegate DelegateForms::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        castclass class [mscorlib]System.Func`3<class Base,int32,int32>
        ldc.i4.2
        newobj instance void Derived::.ctor(int32)
        ldc.i4.5
        callvirt instance !2 class [mscorlib]System.Func`3<class Base,int32,int32>::Invoke(!0, !1)
        ldc.i4.s 11
        bne.un Fail3

        // 4: open instance over a non-virtual method.
        ldnull
        ldftn instance int32 Base::NoThis(int32)
        newobj instance void class [mscorlib]System.Func`3<class Base,int32,int32>::.ctor(object, native int)
        ldnull
        ldc.i4.7
        callvirt instance !2 class [mscorlib]System.Func`3<class Base,int32,int32>::Invoke(!0, !1)
        ldc.i4 1007
        bne.un Fail4

        // 6: a static method bound to a string.
        ldstr "abcd"
        ldftn int32 DelegateForms::LenPlus(string, int32)
        newobj instance void class [mscorlib]System.Func`2<int32,int32>::.ctor(object, native int)
        stloc.2
        ldloc.2
        ldc.i4.7
        callvirt instance !1 class [mscorlib]System.Func`2<int32,int32>::Invoke(!0)
        ldc.i4 407
        bne.un Fail6

        // 7: two bound delegates combined: both run, each with its own first argument.
        ldc.i4.0
        stsfld int32 DelegateForms::calls
        ldloc.2
        ldstr "xy"
        ldftn int32 DelegateForms::LenPlus(string, int32)
        newobj instance void class [mscorlib]System.Func`2<int32,int32>::.ctor(object, native int)
        call class [mscorlib]System.Delegate DelegateForms::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        castclass class [mscorlib]System.Func`2<int32,int32>
        ldc.i4.1
        callvirt instance !1 class [mscorlib]System.Func`2<int32,int32>::Invoke(!0)
        ldc.i4 201
        bne.un Fail7
        ldsfld int32 DelegateForms::calls
        ldc.i4.2
        bne.un Fail7

        // 8: a static method bound to a boxed value, alone and combined.
        ldc.i4.7
        box [mscorlib]System.Int32
        ldftn int32 DelegateForms::AddTo(int32, int32)
        newobj instance void class [mscorlib]System.Func`2<int32,int32>::.ctor(object, native int)
        stloc.2
        ldloc.2
        ldc.i4.3
        callvirt instance !1 class [mscorlib]System.Func`2<int32,int32>::Invoke(!0)
        ldc.i4 703
        bne.un Fail8
        ldloc.2
        ldc.i4.2
        box [mscorlib]System.Int32
        ldftn int32 DelegateForms::AddTo(int32, int32)
        newobj instance void class [mscorlib]System.Func`2<int32,int32>::.ctor(object, native int)
        call class [mscorlib]System.Delegate DelegateForms::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        castclass class [mscorlib]System.Func`2<int32,int32>
        ldc.i4.3
        callvirt instance !1 class [mscorlib]System.Func`2<int32,int32>::Invoke(!0)
        ldc.i4 203
        bne.un Fail8

        // 9: a delegate type that is not generic, with a target and without, combined.
        ldnull
        ldftn int32 DelegateForms::F1(int32)
        newobj instance void IntOp::.ctor(object, native int)
        ldc.i4.4
        newobj instance void Base::.ctor(int32)
        ldftn instance int32 Base::Scale(int32)
        newobj instance void IntOp::.ctor(object, native int)
        call class [mscorlib]System.Delegate DelegateForms::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        ldnull
        ldftn int32 DelegateForms::F2(int32)
        newobj instance void IntOp::.ctor(object, native int)
        call class [mscorlib]System.Delegate DelegateForms::Combine(class [mscorlib]System.Delegate, class [mscorlib]System.Delegate)
        castclass IntOp
        stloc.3
        ldc.i4.0
        stsfld int32 DelegateForms::order
        ldloc.3
        ldc.i4.5
        callvirt instance int32 IntOp::Invoke(int32)
        ldc.i4.7
        bne.un Fail9
        ldsfld int32 DelegateForms::order
        ldc.i4.s 12
        bne.un Fail9

        ldc.i4.s 100
        ret
    Fail1: ldc.i4.1
        ret
    Fail2: ldc.i4.2
        ret
    Fail3: ldc.i4.3
        ret
    Fail4: ldc.i4.4
        ret
    Fail6: ldc.i4.6
        ret
    Fail7: ldc.i4.7
        ret
    Fail8: ldc.i4.8
        ret
    Fail9: ldc.i4.s 9
        ret
    }
}
