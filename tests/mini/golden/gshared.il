// Shared generic code, translated as the one body of its reference-type instantiations: type
// literals (a TypeDef or TypeRef names a type outright, a TypeSpec over the type parameters is
// fetched from the runtime generic context), typed references over a type parameter, and calls
// from shared code: a generic virtual call, calls of inflated methods that run as shared code, and
// a call of a method that cannot be shared.
.assembly extern mscorlib { .ver 2:0:0:0 }
.assembly gshared { .ver 1:0:0:0 }
.module gshared.dll

.class public auto ansi Golden.Plain extends [mscorlib]System.Object
{
}

.class public auto ansi Golden.Box`1<T> extends [mscorlib]System.Object
{
    .field public !T 'value'

    .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
    {
        .maxstack 8
        ldarg.0
        call instance void [mscorlib]System.Object::.ctor()
        ret
    }

    .method public hidebysig instance !T Get() cil managed
    {
        .maxstack 8
        ldarg.0
        ldfld !0 class Golden.Box`1<!T>::'value'
        ret
    }

    // typeof (T) in an instance method: the class's context comes from `this'.
    .method public hidebysig instance class [mscorlib]System.Type Arg() cil managed
    {
        .maxstack 8
        ldtoken !T
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        ret
    }

    // typeof (Box<T>) in a static method: the class's context comes from the vtable argument.
    .method public hidebysig static class [mscorlib]System.Type Self() cil managed
    {
        .maxstack 8
        ldtoken class Golden.Box`1<!T>
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        ret
    }
}

.class public auto ansi Golden.Visitor extends [mscorlib]System.Object
{
    .method public hidebysig newslot virtual instance string Visit<U>(!!U x) cil managed
    {
        .maxstack 8
        ldnull
        ret
    }
}

.class public auto ansi abstract sealed Golden.Shared extends [mscorlib]System.Object
{
    // Type literals: a TypeRef, a TypeDef and an open generic definition are constants; the
    // method's type parameter and an instantiation over it come from the context.
    .method public static class [mscorlib]System.Type[] Literals<T>() cil managed
    {
        .maxstack 4
        ldc.i4.5
        newarr [mscorlib]System.Type
        dup
        ldc.i4.0
        ldtoken [mscorlib]System.String
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        stelem.ref
        dup
        ldc.i4.1
        ldtoken Golden.Plain
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        stelem.ref
        dup
        ldc.i4.2
        ldtoken Golden.Box`1
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        stelem.ref
        dup
        ldc.i4.3
        ldtoken !!T
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        stelem.ref
        dup
        ldc.i4.4
        ldtoken class Golden.Box`1<!!T>
        call class [mscorlib]System.Type [mscorlib]System.Type::GetTypeFromHandle(valuetype [mscorlib]System.RuntimeTypeHandle)
        stelem.ref
        ret
    }

    // Handles without the type fold: a TypeDef is a constant, a TypeSpec over T is fetched.
    .method public static valuetype [mscorlib]System.RuntimeTypeHandle Handle<T>(bool open) cil managed
    {
        .maxstack 8
        ldarg.0
        brfalse.s SPEC
        ldtoken Golden.Plain
        ret
    SPEC:
        ldtoken class Golden.Box`1<!!T>
        ret
    }

    // A typed reference to a T: the class comes from the context, `klass' is written first and
    // `type' is derived from it.
    .method public static valuetype [mscorlib]System.RuntimeTypeHandle RefType<T>(!!T x) cil managed
    {
        .maxstack 8
        ldarga.s x
        mkrefany !!T
        refanytype
        ret
    }

    // A generic virtual call instantiated over T: the method comes from the context.
    .method public static string VisitT<T>(class Golden.Visitor v, !!T x) cil managed
    {
        .maxstack 8
        ldarg.0
        ldarg.1
        callvirt instance string Golden.Visitor::Visit<!!T>(!!0)
        ret
    }

    // Calls of inflated methods over T (an instance method of a generic class and a generic
    // method): both run as shared code, so no call through a value-type-sharing trampoline.
    .method public static !!T GetT<T>(class Golden.Box`1<!!T> b) cil managed
    {
        .maxstack 8
        ldarg.0
        callvirt instance !0 class Golden.Box`1<!!T>::Get()
        call !!0 Golden.Shared::Id<!!T>(!!0)
        ret
    }

    // A callee instantiated over a value type and T cannot be shared: its code address comes
    // from the context and is called indirectly.
    .method public static !!T Mixed<T>(!!T x) cil managed
    {
        .maxstack 8
        ldc.i4.7
        ldarg.0
        call !!1 Golden.Shared::Second<int32, !!T>(!!0, !!1)
        ret
    }

    .method public static !!B Second<A, B>(!!A a, !!B b) cil managed
    {
        .maxstack 8
        ldarg.1
        ret
    }

    .method public static !!T Id<T>(!!T x) cil managed
    {
        .maxstack 8
        ldarg.0
        ret
    }
}
