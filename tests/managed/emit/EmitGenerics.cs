// Generic type and method builders: a Box<T> with a T field used as Box<int>, Box<string> and
// List<Box> from emitted IL before and after CreateType, a generic method builder called as
// M<int>, constraints refusing arguments, one definition behind MakeGenericMethod, an override
// declared through a method of a generic instance, and the refusals of members of instances.
// Each check returns null on success or what went wrong.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;

public class Disposable : IDisposable
{
    public void Dispose() { }
}

public class NoDefaultCtor
{
    public NoDefaultCtor(int x) { }
}

// A method no builder and no runtime made: the runtime must refuse it, not trip over it.
public class FakeMethod : MethodInfo
{
    readonly Type declaring;
    public FakeMethod(Type declaring) { this.declaring = declaring; }
    public override string Name { get { return "Fake"; } }
    public override Type DeclaringType { get { return declaring; } }
    public override Type ReflectedType { get { return declaring; } }
    public override Type ReturnType { get { return typeof(void); } }
    public override MethodAttributes Attributes { get { return MethodAttributes.Public | MethodAttributes.Static; } }
    public override ParameterInfo[] GetParameters() { return new ParameterInfo[0]; }
    public override object Invoke(object obj, object[] parameters) { return null; }
    public override MethodInfo GetBaseDefinition() { return this; }
    public override RuntimeMethodHandle MethodHandle { get { throw new NotSupportedException(); } }
    public override object[] GetCustomAttributes(bool inherit) { return new object[0]; }
    public override object[] GetCustomAttributes(Type attributeType, bool inherit) { return new object[0]; }
    public override bool IsDefined(Type attributeType, bool inherit) { return false; }
}

public static class EmitGenerics
{
    static ModuleBuilder module;
    static int serial;

    static TypeBuilder NewType(string name, TypeAttributes attrs = TypeAttributes.Public, Type parent = null)
    {
        return module.DefineType(name + "_" + (serial++), attrs, parent);
    }

    // Box<T> { public T value; public Box(T v); public T Get(); public void Set(T v); }
    sealed class Box
    {
        public TypeBuilder tb;
        public GenericTypeParameterBuilder t;
        public FieldBuilder value;
        public ConstructorBuilder ctor;
        public MethodBuilder get, set;
    }

    static Box DefineBox()
    {
        Box b = new Box();
        b.tb = NewType("Box");
        b.t = b.tb.DefineGenericParameters("T")[0];
        b.value = b.tb.DefineField("value", b.t, FieldAttributes.Public);
        b.ctor = b.tb.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, new Type[] { b.t });
        ILGenerator il = b.ctor.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Call, typeof(object).GetConstructor(Type.EmptyTypes));
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, b.value);
        il.Emit(OpCodes.Ret);
        b.get = b.tb.DefineMethod("Get", MethodAttributes.Public, b.t, Type.EmptyTypes);
        il = b.get.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, b.value);
        il.Emit(OpCodes.Ret);
        b.set = b.tb.DefineMethod("Set", MethodAttributes.Public, typeof(void), new Type[] { b.t });
        il = b.set.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, b.value);
        il.Emit(OpCodes.Ret);
        return b;
    }

    // Drivers calling Box<int>, Box<string> and List<Box> through the members of instances.
    static Type DefineDrivers(Box b, TypeBuilder plain, string name)
    {
        Type boxInt = b.tb.MakeGenericType(typeof(int));
        Type boxString = b.tb.MakeGenericType(typeof(string));
        Type listBox = typeof(List<>).MakeGenericType(boxInt);
        Type listPlain = typeof(List<>).MakeGenericType(plain);
        TypeBuilder d = NewType(name);

        // int RoundTrip(int x) { var box = new Box<int>(x); box.Set(box.Get() + 1); return box.value; }
        MethodBuilder m = d.DefineMethod("RoundTrip", MethodAttributes.Public | MethodAttributes.Static, typeof(int), new Type[] { typeof(int) });
        ILGenerator il = m.GetILGenerator();
        LocalBuilder box = il.DeclareLocal(boxInt);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Newobj, TypeBuilder.GetConstructor(boxInt, b.ctor));
        il.Emit(OpCodes.Stloc, box);
        il.Emit(OpCodes.Ldloc, box);
        il.Emit(OpCodes.Ldloc, box);
        il.Emit(OpCodes.Call, TypeBuilder.GetMethod(boxInt, b.get));
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Call, TypeBuilder.GetMethod(boxInt, b.set));
        il.Emit(OpCodes.Ldloc, box);
        il.Emit(OpCodes.Ldfld, TypeBuilder.GetField(boxInt, b.value));
        il.Emit(OpCodes.Ret);

        // string Text(string s) { return new Box<string>(s).value + new Box<string>(s).Get(); }
        m = d.DefineMethod("Text", MethodAttributes.Public | MethodAttributes.Static, typeof(string), new Type[] { typeof(string) });
        il = m.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Newobj, TypeBuilder.GetConstructor(boxString, b.ctor));
        il.Emit(OpCodes.Ldfld, TypeBuilder.GetField(boxString, b.value));
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Newobj, TypeBuilder.GetConstructor(boxString, b.ctor));
        il.Emit(OpCodes.Callvirt, TypeBuilder.GetMethod(boxString, b.get));
        il.Emit(OpCodes.Call, typeof(string).GetMethod("Concat", new Type[] { typeof(string), typeof(string) }));
        il.Emit(OpCodes.Ret);

        // int ListCount() { var l = new List<Box<int>>(); l.Add(null); l.Add(null); return l.Count; }
        // and the same over List<Plain>, Plain a type builder.
        Type[] lists = { listBox, listPlain };
        for (int k = 0; k < lists.Length; k++) {
            m = d.DefineMethod("ListCount" + k, MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
            il = m.GetILGenerator();
            il.Emit(OpCodes.Newobj, TypeBuilder.GetConstructor(lists[k], typeof(List<>).GetConstructor(Type.EmptyTypes)));
            for (int i = 0; i <= k + 1; i++) {
                il.Emit(OpCodes.Dup);
                il.Emit(OpCodes.Ldnull);
                il.Emit(OpCodes.Callvirt, TypeBuilder.GetMethod(lists[k], typeof(List<>).GetMethod("Add")));
            }
            il.Emit(OpCodes.Callvirt, TypeBuilder.GetMethod(lists[k], typeof(List<>).GetMethod("get_Count")));
            il.Emit(OpCodes.Ret);
        }
        return d;
    }

    static object Call(Type driver, string name, object[] args)
    {
        try {
            return driver.GetMethod(name).Invoke(null, args);
        } catch (TargetInvocationException e) {
            return name + " raised " + e.InnerException;
        }
    }

    static string CheckDrivers(Type driver)
    {
        object r = Call(driver, "RoundTrip", new object[] { 41 });
        if (!(r is int) || (int) r != 42)
            return "RoundTrip gave " + r;
        r = Call(driver, "Text", new object[] { "ab" });
        if ((string) r != "abab")
            return "Text gave " + r;
        for (int k = 0; k < 2; k++) {
            r = Call(driver, "ListCount" + k, null);
            if (!(r is int) || (int) r != k + 2)
                return "ListCount" + k + " gave " + r;
        }
        return null;
    }

    static string Instances()
    {
        Box b = DefineBox();
        TypeBuilder plain = NewType("Plain");
        TypeBuilder before = (TypeBuilder) DefineDrivers(b, plain, "Before");
        if (!b.tb.IsGenericTypeDefinition || b.t.GenericParameterPosition != 0 || !b.t.IsGenericParameter)
            return "builder does not describe a generic definition";
        Type boxInt = b.tb.MakeGenericType(typeof(int));
        if (!boxInt.IsGenericType || boxInt.GetGenericTypeDefinition() != b.tb || boxInt.GetGenericArguments()[0] != typeof(int))
            return "instance does not describe itself";
        Type created = b.tb.CreateType();
        plain.CreateType();
        if (!created.IsGenericTypeDefinition || created.GetGenericArguments().Length != 1)
            return "created type is no generic definition";
        string r = CheckDrivers(before.CreateType());
        if (r != null)
            return "before CreateType: " + r;
        TypeBuilder after = (TypeBuilder) DefineDrivers(b, plain, "After");
        r = CheckDrivers(after.CreateType());
        if (r != null)
            return "after CreateType: " + r;

        Type runtimeInt = created.MakeGenericType(typeof(int));
        object o = runtimeInt.GetConstructor(new Type[] { typeof(int) }).Invoke(new object[] { 7 });
        if ((int) runtimeInt.GetField("value").GetValue(o) != 7 || (int) runtimeInt.GetMethod("Get").Invoke(o, null) != 7)
            return "runtime instance reads " + runtimeInt.GetField("value").GetValue(o);
        if (runtimeInt.GetField("value").FieldType != typeof(int))
            return "field of Box<int> typed " + runtimeInt.GetField("value").FieldType;
        return null;
    }

    static string GenericMethod()
    {
        TypeBuilder g = NewType("G");
        MethodBuilder id = g.DefineMethod("Id", MethodAttributes.Public | MethodAttributes.Static);
        GenericTypeParameterBuilder u = id.DefineGenericParameters("U")[0];
        id.SetReturnType(u.MakeArrayType());
        id.SetParameters(u, u);
        // U[] Id<U>(U a, U b) { return new U[] { b }; }
        ILGenerator il = id.GetILGenerator();
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Newarr, u);
        il.Emit(OpCodes.Dup);
        il.Emit(OpCodes.Ldc_I4_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stelem, u);
        il.Emit(OpCodes.Ret);

        MethodInfo idInt = id.MakeGenericMethod(typeof(int));
        MethodInfo idString = id.MakeGenericMethod(typeof(string));
        if (!id.IsGenericMethodDefinition || !idInt.IsGenericMethod || idInt.IsGenericMethodDefinition)
            return "generic method flags";
        // MakeGenericMethod twice: one definition behind both instances.
        if ((object) idInt.GetGenericMethodDefinition() != (object) idString.GetGenericMethodDefinition())
            return "two definitions behind MakeGenericMethod";
        if ((object) id.MakeGenericMethod(typeof(int)) != (object) idInt)
            return "MakeGenericMethod over the same argument gave another method";

        MethodBuilder call = g.DefineMethod("Call", MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
        il = call.GetILGenerator();
        il.Emit(OpCodes.Ldc_I4_5);
        il.Emit(OpCodes.Ldc_I4, 9);
        il.Emit(OpCodes.Call, idInt);
        il.Emit(OpCodes.Ldc_I4_0);
        il.Emit(OpCodes.Ldelem_I4);
        il.Emit(OpCodes.Ret);
        Type created = g.CreateType();
        object r = created.GetMethod("Call").Invoke(null, null);
        if (!(r is int) || (int) r != 9)
            return "Id<int> gave " + r;
        MethodInfo def = created.GetMethod("Id");
        ParameterInfo[] ps = def.GetParameters();
        if (!def.IsGenericMethodDefinition || ps.Length != 2 || !ps[0].ParameterType.IsGenericParameter
            || ps[0].ParameterType.DeclaringMethod == null || def.ReturnType.GetElementType() != ps[1].ParameterType)
            return "definition's parameters are not its MVAR";
        string[] s = (string[]) def.MakeGenericMethod(typeof(string)).Invoke(null, new object[] { "x", "y" });
        if (s.Length != 1 || s[0] != "y")
            return "Id<string> gave " + (s.Length > 0 ? s[0] : "nothing");
        return null;
    }

    sealed class ConstraintCase
    {
        public string name;
        public GenericParameterAttributes attrs;
        public Type baseType;
        public Type iface;
        public Type good, bad;
        public ConstraintCase(string name, GenericParameterAttributes attrs, Type baseType, Type iface, Type good, Type bad)
        {
            this.name = name;
            this.attrs = attrs;
            this.baseType = baseType;
            this.iface = iface;
            this.good = good;
            this.bad = bad;
        }
    }

    static void Constrain(GenericTypeParameterBuilder p, ConstraintCase c)
    {
        p.SetGenericParameterAttributes(c.attrs);
        if (c.baseType != null)
            p.SetBaseTypeConstraint(c.baseType);
        if (c.iface != null)
            p.SetInterfaceConstraints(c.iface);
    }

    static string Refuses(string what, Action a)
    {
        try {
            a();
        } catch (ArgumentException e) {
            return e.ParamName == "typeArguments" ? null : what + ": ParamName " + e.ParamName;
        }
        return what + ": accepted";
    }

    static string Constraints()
    {
        ConstraintCase[] cases = {
            new ConstraintCase("class", GenericParameterAttributes.ReferenceTypeConstraint, null, null, typeof(string), typeof(int)),
            new ConstraintCase("struct", GenericParameterAttributes.NotNullableValueTypeConstraint, null, null, typeof(int), typeof(string)),
            new ConstraintCase("nullable for struct", GenericParameterAttributes.NotNullableValueTypeConstraint, null, null, typeof(long), typeof(int?)),
            new ConstraintCase("new()", GenericParameterAttributes.DefaultConstructorConstraint, null, null, typeof(Disposable), typeof(NoDefaultCtor)),
            new ConstraintCase("base", GenericParameterAttributes.None, typeof(Exception), null, typeof(ArgumentException), typeof(string)),
            new ConstraintCase("interface", GenericParameterAttributes.None, null, typeof(IDisposable), typeof(Disposable), typeof(object)),
        };
        foreach (ConstraintCase c in cases) {
            TypeBuilder tb = NewType("C");
            Constrain(tb.DefineGenericParameters("T")[0], c);
            string r = Refuses(c.name + " type", () => tb.MakeGenericType(c.bad));
            if (r != null)
                return r;
            if (!tb.MakeGenericType(c.good).IsGenericType)
                return c.name + " type: good argument refused";

            MethodBuilder mb = NewType("M").DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static);
            Constrain(mb.DefineGenericParameters("U")[0], c);
            r = Refuses(c.name + " method", () => mb.MakeGenericMethod(c.bad));
            if (r != null)
                return r;
            if (mb.MakeGenericMethod(c.good) == null)
                return c.name + " method: good argument refused";
        }
        return null;
    }

    static string OverrideThroughInstance()
    {
        // Base<T> { public virtual string Name() => "base"; }  Derived : Base<int> overrides it
        // with a method of another name, declared through Base<int>'s method.
        TypeBuilder baseTb = NewType("Base");
        baseTb.DefineGenericParameters("T");
        baseTb.DefineDefaultConstructor(MethodAttributes.Public);
        MethodBuilder name = baseTb.DefineMethod("Name", MethodAttributes.Public | MethodAttributes.Virtual | MethodAttributes.NewSlot,
            typeof(string), Type.EmptyTypes);
        ILGenerator il = name.GetILGenerator();
        il.Emit(OpCodes.Ldstr, "base");
        il.Emit(OpCodes.Ret);
        Type baseInt = baseTb.MakeGenericType(typeof(int));
        baseTb.CreateType();

        TypeBuilder derived = NewType("Derived", TypeAttributes.Public, baseInt);
        derived.DefineDefaultConstructor(MethodAttributes.Public);
        MethodBuilder other = derived.DefineMethod("Other", MethodAttributes.Private | MethodAttributes.Virtual | MethodAttributes.NewSlot
            | MethodAttributes.Final, typeof(string), Type.EmptyTypes);
        il = other.GetILGenerator();
        il.Emit(OpCodes.Ldstr, "derived");
        il.Emit(OpCodes.Ret);
        derived.DefineMethodOverride(other, TypeBuilder.GetMethod(baseInt, name));
        Type created = derived.CreateType();
        object o = created.GetConstructor(Type.EmptyTypes).Invoke(new object[0]);
        object r = created.BaseType.GetMethod("Name").Invoke(o, null);
        return (string) r == "derived" ? null : "Base<int>.Name on Derived gave " + r;
    }

    static string ExpectArgument(string what, Action a)
    {
        try {
            a();
        } catch (ArgumentException) {
            return null;
        } catch (Exception e) {
            return what + ": raised " + e.GetType().Name;
        }
        return what + ": accepted";
    }

    static string Refusals()
    {
        Box b = DefineBox();
        Type boxInt = b.tb.MakeGenericType(typeof(int));
        string r = ExpectArgument("method of another type", () => TypeBuilder.GetMethod(boxInt, typeof(object).GetMethod("ToString")));
        if (r != null)
            return r;
        r = ExpectArgument("field of another type", () => TypeBuilder.GetField(boxInt, typeof(string).GetField("Empty")));
        if (r != null)
            return r;
        // Bases that are no builder and no runtime member reach the runtime through the IL
        // generator; so does an instance type that is no Type the runtime knows.
        MethodInfo fake = TypeBuilder.GetMethod(boxInt, new FakeMethod(b.tb));
        ILGenerator il = NewType("R").DefineMethod("R", MethodAttributes.Public | MethodAttributes.Static).GetILGenerator();
        r = ExpectArgument("method no builder made", () => il.Emit(OpCodes.Call, fake));
        if (r != null)
            return r;
        Type user = new UserType(boxInt);
        MethodInfo onUser = TypeBuilder.GetMethod(user, b.get);
        r = ExpectArgument("instance of a user type", () => il.Emit(OpCodes.Call, onUser));
        if (r != null)
            return r;
        // The process goes on: the builder still creates.
        return b.tb.CreateType().IsGenericTypeDefinition ? null : "Box not created after refusals";
    }

    public static int Main()
    {
        AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("EmitGenericsDyn"),
            AssemblyBuilderAccess.Run);
        module = ab.DefineDynamicModule("EmitGenericsDyn");
        string[] names = { "instances", "generic method", "constraints", "override through instance", "refusals" };
        Func<string>[] checks = { Instances, GenericMethod, Constraints, OverrideThroughInstance, Refusals };
        int failed = 0;
        for (int i = 0; i < checks.Length; i++) {
            string r;
            try {
                r = checks[i]();
            } catch (Exception e) {
                r = "raised " + e;
            }
            if (r != null) {
                Console.WriteLine("FAIL " + names[i] + ": " + r);
                failed++;
            }
        }
        return failed == 0 ? 100 : 1;
    }
}

// A Type the program made itself: its underlying system type is itself, which the runtime
// cannot name.
public class UserType : Type
{
    readonly Type inner;
    public UserType(Type inner) { this.inner = inner; }
    public override string Name { get { return "UserType"; } }
    public override string Namespace { get { return null; } }
    public override string FullName { get { return "UserType"; } }
    public override Type BaseType { get { return typeof(object); } }
    public override Type DeclaringType { get { return null; } }
    public override Type ReflectedType { get { return null; } }
    public override bool IsGenericType { get { return true; } }
    public override bool IsGenericTypeDefinition { get { return false; } }
    public override Type GetGenericTypeDefinition() { return inner.GetGenericTypeDefinition(); }
}
