// Types defined at run time: layout, constants, data, properties, events, interfaces, overrides,
// nesting, static constructors, enums, P/Invoke, global methods, attributes, parameters and
// TypeResolve. Each check returns null on success or what went wrong.
using System;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

public interface IShape
{
    int Area();
}

public abstract class Animal
{
    public abstract string Speak();
    public virtual int Legs() { return 4; }
}

[AttributeUsage(AttributeTargets.All, AllowMultiple = true)]
public class TagAttribute : Attribute
{
    public string Text;
    public int Number { get; set; }
    public TagAttribute(string text) { Text = text; }
}

public static class EmitTypes
{
    static ModuleBuilder module;
    static int typeCount;

    static TypeBuilder NewType(string name, TypeAttributes attrs = TypeAttributes.Public, Type parent = null)
    {
        return module.DefineType(name + "_" + (typeCount++), attrs, parent);
    }

    static CustomAttributeBuilder Tag(string text, int number = 0)
    {
        ConstructorInfo ctor = typeof(TagAttribute).GetConstructor(new Type[] { typeof(string) });
        return new CustomAttributeBuilder(ctor, new object[] { text },
            new PropertyInfo[] { typeof(TagAttribute).GetProperty("Number") }, new object[] { number });
    }

    // The managed size of a value type, as the sizeof instruction gives it.
    static int SizeOf(Type t)
    {
        TypeBuilder tb = NewType("SizeOf");
        MethodBuilder mb = tb.DefineMethod("Size", MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
        ILGenerator il = mb.GetILGenerator();
        il.Emit(OpCodes.Sizeof, t);
        il.Emit(OpCodes.Ret);
        return (int)tb.CreateType().GetMethod("Size").Invoke(null, null);
    }

    static string Names(MethodInfo[] methods)
    {
        string[] names = new string[methods.Length];
        for (int i = 0; i < methods.Length; i++)
            names[i] = methods[i].Name;
        return string.Join(" ", names);
    }

    static string Expect(object got, object want, string what)
    {
        return Equals(got, want) ? null : what + ": got " + (got ?? "null") + ", want " + want;
    }

    // A value type of explicit layout with a size: fields at their offsets, the size kept.
    static string ExplicitLayout()
    {
        // Room for 24 bytes although the fields need 8.
        TypeBuilder tb = module.DefineType("ExplicitSized_" + (typeCount++), TypeAttributes.Public | TypeAttributes.ExplicitLayout |
            TypeAttributes.Sealed, typeof(ValueType), PackingSize.Size4, 24);
        FieldBuilder lo = tb.DefineField("Lo", typeof(int), FieldAttributes.Public);
        lo.SetOffset(0);
        FieldBuilder all = tb.DefineField("All", typeof(long), FieldAttributes.Public);
        all.SetOffset(0);
        FieldBuilder hi = tb.DefineField("Hi", typeof(int), FieldAttributes.Public);
        hi.SetOffset(4);
        Type t = tb.CreateType();
        object v = Array.CreateInstance(t, 1).GetValue(0);
        t.GetField("All").SetValue(v, 0x0000000200000001L);
        string r = Expect(t.GetField("Lo").GetValue(v), 1, "explicit Lo") ?? Expect(t.GetField("Hi").GetValue(v), 2, "explicit Hi");
        if (r != null)
            return r;
        return Expect(SizeOf(t), 24, "explicit size");
    }

    // Marshal.SizeOf of value types built here: the declared size, packing and explicit offsets
    // count as they do for compiled structs.
    static string NativeSizes()
    {
        var cases = new[] {
            new { Layout = TypeAttributes.SequentialLayout, Pack = PackingSize.Unspecified, Size = 0, Offsets = new[] { -1, -1 }, Want = 8 },
            new { Layout = TypeAttributes.SequentialLayout, Pack = PackingSize.Size1, Size = 0, Offsets = new[] { -1, -1 }, Want = 5 },
            new { Layout = TypeAttributes.SequentialLayout, Pack = PackingSize.Unspecified, Size = 20, Offsets = new[] { -1, -1 }, Want = 20 },
            new { Layout = TypeAttributes.SequentialLayout, Pack = PackingSize.Size2, Size = 3, Offsets = new[] { -1, -1 }, Want = 6 },
            new { Layout = TypeAttributes.ExplicitLayout, Pack = PackingSize.Unspecified, Size = 0, Offsets = new[] { 0, 12 }, Want = 16 },
            new { Layout = TypeAttributes.ExplicitLayout, Pack = PackingSize.Size4, Size = 24, Offsets = new[] { 0, 4 }, Want = 24 },
        };
        for (int i = 0; i < cases.Length; i++) {
            var c = cases[i];
            TypeBuilder tb = module.DefineType("Native" + i + "_" + (typeCount++), TypeAttributes.Public | TypeAttributes.Sealed | c.Layout,
                typeof(ValueType), c.Pack, c.Size);
            Type[] types = { typeof(byte), typeof(int) };
            for (int f = 0; f < types.Length; f++) {
                FieldBuilder fb = tb.DefineField("F" + f, types[f], FieldAttributes.Public);
                if (c.Offsets[f] >= 0)
                    fb.SetOffset(c.Offsets[f]);
            }
            string r = Expect(Marshal.SizeOf(tb.CreateType()), c.Want, "Marshal.SizeOf case " + i);
            if (r != null)
                return r;
        }
        return null;
    }

    // Literal and default-valued fields; RVA data read by InitializeArray.
    static string Constants()
    {
        TypeBuilder tb = NewType("Constants");
        FieldBuilder answer = tb.DefineField("Answer", typeof(int), FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal);
        answer.SetConstant(42);
        FieldBuilder name = tb.DefineField("Name", typeof(string), FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal);
        name.SetConstant("orva");
        FieldBuilder big = tb.DefineField("Big", typeof(long), FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal);
        big.SetConstant(-5000000000L);
        FieldBuilder none = tb.DefineField("None", typeof(string), FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal);
        none.SetConstant(null);

        byte[] data = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
        FieldBuilder blob = tb.DefineInitializedData("Blob", data, FieldAttributes.Static | FieldAttributes.Assembly);
        MethodBuilder get = tb.DefineMethod("Get", MethodAttributes.Public | MethodAttributes.Static, typeof(int[]), Type.EmptyTypes);
        ILGenerator il = get.GetILGenerator();
        il.Emit(OpCodes.Ldc_I4_3);
        il.Emit(OpCodes.Newarr, typeof(int));
        il.Emit(OpCodes.Dup);
        il.Emit(OpCodes.Ldtoken, blob);
        il.Emit(OpCodes.Call, typeof(RuntimeHelpers).GetMethod("InitializeArray"));
        il.Emit(OpCodes.Ret);
        Type t = tb.CreateType();

        string r = Expect(t.GetField("Answer").GetValue(null), 42, "literal int") ??
                   Expect(t.GetField("Name").GetRawConstantValue(), "orva", "literal string") ??
                   Expect(t.GetField("Big").GetValue(null), -5000000000L, "literal long") ??
                   Expect(t.GetField("None").GetValue(null), null, "literal null");
        if (r != null)
            return r;
        int[] got = (int[])t.GetMethod("Get").Invoke(null, null);
        return Expect(got[0], 0x04030201, "rva 0") ?? Expect(got[2], 0x0C0B0A09, "rva 2");
    }

    // Properties (with a default) and events, an interface implemented and called from C#, an
    // explicit override, a static constructor.
    static string Members()
    {
        TypeBuilder tb = NewType("Square");
        tb.AddInterfaceImplementation(typeof(IShape));
        FieldBuilder side = tb.DefineField("side", typeof(int), FieldAttributes.Private);
        FieldBuilder created = tb.DefineField("Created", typeof(int), FieldAttributes.Public | FieldAttributes.Static);
        FieldBuilder handler = tb.DefineField("changed", typeof(EventHandler), FieldAttributes.Private);

        ConstructorBuilder cctor = tb.DefineTypeInitializer();
        ILGenerator il = cctor.GetILGenerator();
        il.Emit(OpCodes.Ldc_I4, 77);
        il.Emit(OpCodes.Stsfld, created);
        il.Emit(OpCodes.Ret);

        ConstructorBuilder ctor = tb.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, new Type[] { typeof(int) });
        il = ctor.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Call, typeof(object).GetConstructor(Type.EmptyTypes));
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, side);
        il.Emit(OpCodes.Ret);

        // Area under another name, bound to IShape.Area by an explicit override.
        MethodBuilder area = tb.DefineMethod("ComputeArea", MethodAttributes.Private | MethodAttributes.Virtual |
            MethodAttributes.Final | MethodAttributes.HideBySig | MethodAttributes.NewSlot, typeof(int), Type.EmptyTypes);
        il = area.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Mul);
        il.Emit(OpCodes.Ret);
        tb.DefineMethodOverride(area, typeof(IShape).GetMethod("Area"));

        MethodBuilder getSide = tb.DefineMethod("get_Side", MethodAttributes.Public | MethodAttributes.SpecialName |
            MethodAttributes.HideBySig, typeof(int), Type.EmptyTypes);
        il = getSide.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Ret);
        MethodBuilder setSide = tb.DefineMethod("set_Side", MethodAttributes.Public | MethodAttributes.SpecialName |
            MethodAttributes.HideBySig, null, new Type[] { typeof(int) });
        il = setSide.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, side);
        il.Emit(OpCodes.Ret);
        PropertyBuilder prop = tb.DefineProperty("Side", PropertyAttributes.None, typeof(int), Type.EmptyTypes);
        prop.SetGetMethod(getSide);
        prop.SetSetMethod(setSide);
        PropertyBuilder unit = tb.DefineProperty("Unit", PropertyAttributes.HasDefault, typeof(string), Type.EmptyTypes);
        unit.SetConstant("cm");
        MethodBuilder getUnit = tb.DefineMethod("get_Unit", MethodAttributes.Public | MethodAttributes.SpecialName, typeof(string), Type.EmptyTypes);
        il = getUnit.GetILGenerator();
        il.Emit(OpCodes.Ldstr, "cm");
        il.Emit(OpCodes.Ret);
        unit.SetGetMethod(getUnit);

        MethodBuilder add = tb.DefineMethod("add_Changed", MethodAttributes.Public | MethodAttributes.SpecialName, null,
            new Type[] { typeof(EventHandler) });
        il = add.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, handler);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Call, typeof(Delegate).GetMethod("Combine", new Type[] { typeof(Delegate), typeof(Delegate) }));
        il.Emit(OpCodes.Castclass, typeof(EventHandler));
        il.Emit(OpCodes.Stfld, handler);
        il.Emit(OpCodes.Ret);
        MethodBuilder remove = tb.DefineMethod("remove_Changed", MethodAttributes.Public | MethodAttributes.SpecialName, null,
            new Type[] { typeof(EventHandler) });
        il = remove.GetILGenerator();
        il.Emit(OpCodes.Ret);
        MethodBuilder fire = tb.DefineMethod("Fire", MethodAttributes.Public, null, Type.EmptyTypes);
        il = fire.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, handler);
        il.Emit(OpCodes.Ldnull);
        il.Emit(OpCodes.Ldnull);
        il.Emit(OpCodes.Callvirt, typeof(EventHandler).GetMethod("Invoke"));
        il.Emit(OpCodes.Ret);
        EventBuilder ev = tb.DefineEvent("Changed", EventAttributes.None, typeof(EventHandler));
        ev.SetAddOnMethod(add);
        ev.SetRemoveOnMethod(remove);
        ev.SetRaiseMethod(fire);
        tb.DefineEvent("Unused", EventAttributes.None, typeof(EventHandler)).SetAddOnMethod(remove);
        foreach (var other in new[] { new { Name = "Reset", Attrs = MethodAttributes.Public },
                                      new { Name = "Count", Attrs = MethodAttributes.Private } }) {
            MethodBuilder ob = tb.DefineMethod(other.Name, other.Attrs, null, Type.EmptyTypes);
            ob.GetILGenerator().Emit(OpCodes.Ret);
            ev.AddOtherMethod(ob);
        }

        Type t = tb.CreateType();
        object o = t.GetConstructor(new Type[] { typeof(int) }).Invoke(new object[] { 6 });
        IShape shape = o as IShape;
        if (shape == null)
            return "the created type does not implement IShape";
        string r = Expect(shape.Area(), 36, "interface call through the override");
        if (r != null)
            return r;
        PropertyInfo pi = t.GetProperty("Side");
        pi.SetValue(o, 5, null);
        r = Expect(pi.GetValue(o, null), 5, "property") ?? Expect(shape.Area(), 25, "area after set") ??
            Expect(t.GetField("Created").GetValue(null), 77, "static constructor") ??
            Expect(t.GetProperties().Length, 2, "property count");
        if (r != null)
            return r;
        EventInfo ei = t.GetEvent("Changed");
        if (ei == null)
            return "no event";
        int fired = 0;
        ei.AddEventHandler(o, (EventHandler)delegate { fired++; });
        t.GetMethod("Fire").Invoke(o, null);
        return Expect(fired, 1, "event handler calls") ?? Expect(ei.GetAddMethod().Name, "add_Changed", "event add method") ??
            Expect(ei.GetRaiseMethod(true).Name, "Fire", "event raise method") ??
            Expect(Names(ei.GetOtherMethods(true)), "Reset Count", "event other methods") ??
            Expect(Names(ei.GetOtherMethods()), "Reset", "public event other methods") ??
            Expect(Names(t.GetEvent("Unused", BindingFlags.Public | BindingFlags.Instance).GetOtherMethods(true)), "",
                   "no other methods");
    }

    // An interface defined at run time: its methods take slots in order, so a call through the
    // interface reaches the method of the same name.
    static string DynamicInterface()
    {
        TypeBuilder itb = NewType("IDyn", TypeAttributes.Public | TypeAttributes.Interface | TypeAttributes.Abstract);
        MethodAttributes am = MethodAttributes.Public | MethodAttributes.Abstract | MethodAttributes.Virtual |
            MethodAttributes.HideBySig | MethodAttributes.NewSlot;
        MethodBuilder ia = itb.DefineMethod("A", am, typeof(int), Type.EmptyTypes);
        MethodBuilder ib = itb.DefineMethod("B", am, typeof(int), Type.EmptyTypes);
        Type itype = itb.CreateType();

        TypeBuilder tb = NewType("Dyn");
        tb.AddInterfaceImplementation(itb);
        MethodAttributes im = MethodAttributes.Public | MethodAttributes.Virtual | MethodAttributes.Final |
            MethodAttributes.HideBySig | MethodAttributes.NewSlot;
        // Defined in the other order than the interface's.
        foreach (string name in new string[] { "B", "A" }) {
            MethodBuilder m = tb.DefineMethod(name, im, typeof(int), Type.EmptyTypes);
            ILGenerator mil = m.GetILGenerator();
            mil.Emit(OpCodes.Ldc_I4, name == "A" ? 1 : 2);
            mil.Emit(OpCodes.Ret);
        }
        tb.DefineDefaultConstructor(MethodAttributes.Public);
        MethodBuilder call = tb.DefineMethod("CallB", MethodAttributes.Public | MethodAttributes.Static, typeof(int),
            new Type[] { itb });
        ILGenerator il = call.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Callvirt, ib);
        il.Emit(OpCodes.Ret);
        Type t = tb.CreateType();
        object o = t.GetConstructor(Type.EmptyTypes).Invoke(null);
        return Expect(itype.IsAssignableFrom(t), true, "implements the dynamic interface") ??
               Expect(t.GetMethod("CallB").Invoke(null, new object[] { o }), 2, "call through the interface") ??
               Expect(itype.GetMethod("A").Invoke(o, null), 1, "invoke through the interface method");
    }

    // A class derived from a C# abstract class, a nested type, CreateType twice.
    static string NestingAndIdentity()
    {
        TypeBuilder tb = NewType("Dog", TypeAttributes.Public, typeof(Animal));
        MethodBuilder speak = tb.DefineMethod("Speak", MethodAttributes.Public | MethodAttributes.Virtual | MethodAttributes.HideBySig,
            typeof(string), Type.EmptyTypes);
        ILGenerator il = speak.GetILGenerator();
        il.Emit(OpCodes.Ldstr, "woof");
        il.Emit(OpCodes.Ret);
        tb.DefineDefaultConstructor(MethodAttributes.Public);
        TypeBuilder inner = tb.DefineNestedType("Puppy", TypeAttributes.NestedPublic);
        inner.DefineField("Age", typeof(int), FieldAttributes.Public);

        Type t = tb.CreateType();
        Type innerType = inner.CreateType();
        Animal a = (Animal)t.GetConstructor(Type.EmptyTypes).Invoke(null);
        string r = Expect(a.Speak(), "woof", "virtual override of a C# method") ?? Expect(a.Legs(), 4, "inherited virtual");
        if (r != null)
            return r;
        if (!ReferenceEquals(tb.CreateType(), t))
            return "CreateType twice gave two types";
        if (innerType.DeclaringType != t)
            return "nested type's declaring type";
        Type[] nested = t.GetNestedTypes();
        return Expect(nested.Length, 1, "nested types") ?? Expect(nested[0], innerType, "the nested type");
    }

    // Enums on byte and long.
    static string Enums()
    {
        EnumBuilder eb = module.DefineEnum("SmallEnum_" + (typeCount++), TypeAttributes.Public, typeof(byte));
        eb.DefineLiteral("A", (byte)1);
        eb.DefineLiteral("B", (byte)200);
        Type small = eb.CreateType();
        EnumBuilder lb = module.DefineEnum("LongEnum_" + (typeCount++), TypeAttributes.Public, typeof(long));
        lb.DefineLiteral("Far", 1L << 40);
        Type wide = lb.CreateType();

        string r = Expect(Enum.GetUnderlyingType(small), typeof(byte), "byte enum base") ??
                   Expect(Enum.GetUnderlyingType(wide), typeof(long), "long enum base") ??
                   Expect(small.GetField("B").GetRawConstantValue(), (byte)200, "byte literal") ??
                   Expect(wide.GetField("Far").GetRawConstantValue(), 1L << 40, "long literal") ??
                   Expect(Enum.ToObject(small, (byte)1).ToString(), "A", "byte enum name");
        if (r != null)
            return r;
        return Expect(SizeOf(small), 1, "byte enum size") ?? Expect(SizeOf(wide), 8, "long enum size");
    }

    // A P/Invoke into the marshalling tests' library, under another name and under its own.
    static string PInvoke()
    {
        TypeBuilder tb = NewType("Native");
        MethodBuilder dec = tb.DefinePInvokeMethod("Dec", "libmarshaltest.so", "I4",
            MethodAttributes.Public | MethodAttributes.Static | MethodAttributes.PinvokeImpl, CallingConventions.Standard,
            typeof(int), new Type[] { typeof(int) }, CallingConvention.Cdecl, CharSet.Ansi);
        dec.SetImplementationFlags(MethodImplAttributes.PreserveSig);
        MethodBuilder inc = tb.DefinePInvokeMethod("U4", "libmarshaltest.so",
            MethodAttributes.Public | MethodAttributes.Static | MethodAttributes.PinvokeImpl, CallingConventions.Standard,
            typeof(uint), new Type[] { typeof(uint) }, CallingConvention.Cdecl, CharSet.Unicode);
        inc.SetImplementationFlags(MethodImplAttributes.PreserveSig);
        Type t = tb.CreateType();
        string r = Expect(t.GetMethod("Dec").Invoke(null, new object[] { 10 }), 9, "entry point by name") ??
                   Expect(t.GetMethod("U4").Invoke(null, new object[] { 10u }), 11u, "entry point = method name");
        if (r != null)
            return r;
        MethodInfo m = t.GetMethod("Dec");
        return Expect((m.Attributes & MethodAttributes.PinvokeImpl) != 0, true, "P/Invoke flag");
    }

    // Global methods of the module.
    static string GlobalMethods(AssemblyBuilder ab)
    {
        ModuleBuilder mb = ab.DefineDynamicModule("Globals");
        MethodBuilder twice = mb.DefineGlobalMethod("Twice", MethodAttributes.Public | MethodAttributes.Static, typeof(int),
            new Type[] { typeof(int) });
        ILGenerator il = twice.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldc_I4_2);
        il.Emit(OpCodes.Mul);
        il.Emit(OpCodes.Ret);
        mb.CreateGlobalFunctions();
        MethodInfo m = mb.GetMethod("Twice");
        if (m == null)
            return "global method not found";
        return Expect(m.Invoke(null, new object[] { 21 }), 42, "global method");
    }

    // A struct packed at 16 with a size is created but cannot be used.
    static string PackedAt16()
    {
        TypeBuilder tb = module.DefineType("Packed16_" + (typeCount++), TypeAttributes.Public | TypeAttributes.SequentialLayout |
            TypeAttributes.Sealed, typeof(ValueType), PackingSize.Size16, 32);
        tb.DefineField("X", typeof(int), FieldAttributes.Public);
        Type t = tb.CreateType();
        try {
            TypeBuilder user = NewType("UsesPacked16");
            MethodBuilder use = user.DefineMethod("Use", MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
            ILGenerator il = use.GetILGenerator();
            LocalBuilder local = il.DeclareLocal(t);
            il.Emit(OpCodes.Ldloca, local);
            il.Emit(OpCodes.Initobj, t);
            il.Emit(OpCodes.Ldc_I4_0);
            il.Emit(OpCodes.Ret);
            user.CreateType().GetMethod("Use").Invoke(null, null);
        } catch (TypeLoadException) {
            return null;
        } catch (TargetInvocationException e) {
            if (e.InnerException is TypeLoadException)
                return null;
            return "wrong exception: " + e.InnerException;
        } catch (Exception e) {
            return "wrong exception: " + e.GetType();
        }
        return "a struct packed at 16 was usable";
    }

    // Attributes on the type, a field, a method, a constructor, a parameter, a property and an
    // event, read back as objects and as CustomAttributeData.
    static string Attributes()
    {
        TypeBuilder tb = NewType("Tagged");
        tb.SetCustomAttribute(Tag("type", 1));
        FieldBuilder fb = tb.DefineField("F", typeof(int), FieldAttributes.Public);
        fb.SetCustomAttribute(Tag("field", 2));
        ConstructorBuilder cb = tb.DefineDefaultConstructor(MethodAttributes.Public);
        MethodBuilder mb = tb.DefineMethod("M", MethodAttributes.Public, typeof(int), new Type[] { typeof(int) });
        mb.SetCustomAttribute(Tag("method", 3));
        ParameterBuilder pb = mb.DefineParameter(1, ParameterAttributes.None, "x");
        pb.SetCustomAttribute(Tag("param", 4));
        ILGenerator il = mb.GetILGenerator();
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Ret);
        PropertyBuilder prop = tb.DefineProperty("P", PropertyAttributes.None, typeof(int), Type.EmptyTypes);
        prop.SetGetMethod(mb);
        prop.SetCustomAttribute(Tag("property", 5));
        EventBuilder ev = tb.DefineEvent("E", EventAttributes.None, typeof(EventHandler));
        ev.SetCustomAttribute(Tag("event", 6));
        MethodBuilder addE = tb.DefineMethod("add_E", MethodAttributes.Public | MethodAttributes.SpecialName, null, new Type[] { typeof(EventHandler) });
        addE.GetILGenerator().Emit(OpCodes.Ret);
        ev.SetAddOnMethod(addE);
        MethodBuilder removeE = tb.DefineMethod("remove_E", MethodAttributes.Public | MethodAttributes.SpecialName, null, new Type[] { typeof(EventHandler) });
        removeE.GetILGenerator().Emit(OpCodes.Ret);
        ev.SetRemoveOnMethod(removeE);
        Type t = tb.CreateType();

        MemberInfo[] members = { t, t.GetField("F"), t.GetMethod("M"), t.GetProperty("P"), t.GetEvent("E") };
        string[] texts = { "type", "field", "method", "property", "event" };
        int[] numbers = { 1, 2, 3, 5, 6 };
        for (int i = 0; i < members.Length; i++) {
            object[] attrs = members[i].GetCustomAttributes(typeof(TagAttribute), false);
            if (attrs.Length != 1)
                return texts[i] + ": " + attrs.Length + " attributes";
            TagAttribute tag = (TagAttribute)attrs[0];
            string r = Expect(tag.Text, texts[i], texts[i] + " text") ?? Expect(tag.Number, numbers[i], texts[i] + " named property");
            if (r != null)
                return r;
            var data = CustomAttributeData.GetCustomAttributes(members[i]);
            if (data.Count != 1)
                return texts[i] + ": " + data.Count + " attribute data";
            r = Expect(data[0].ConstructorArguments[0].Value, texts[i], texts[i] + " data argument") ??
                Expect(data[0].NamedArguments.Count, 1, texts[i] + " named arguments") ??
                Expect(data[0].NamedArguments[0].TypedValue.Value, numbers[i], texts[i] + " named value");
            if (r != null)
                return r;
        }
        ParameterInfo p = t.GetMethod("M").GetParameters()[0];
        object[] pattrs = p.GetCustomAttributes(typeof(TagAttribute), false);
        if (pattrs.Length != 1 || ((TagAttribute)pattrs[0]).Text != "param")
            return "parameter attribute";
        return null;
    }

    // Parameter names and default values.
    static string Parameters()
    {
        TypeBuilder tb = NewType("Params");
        MethodBuilder mb = tb.DefineMethod("Sum", MethodAttributes.Public | MethodAttributes.Static, typeof(int),
            new Type[] { typeof(int), typeof(int), typeof(string) });
        mb.DefineParameter(1, ParameterAttributes.None, "first");
        ParameterBuilder second = mb.DefineParameter(2, ParameterAttributes.Optional | ParameterAttributes.HasDefault, "second");
        second.SetConstant(7);
        ParameterBuilder label = mb.DefineParameter(3, ParameterAttributes.Optional | ParameterAttributes.HasDefault, "label");
        label.SetConstant("none");
        ILGenerator il = mb.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Ret);
        Type t = tb.CreateType();
        ParameterInfo[] ps = t.GetMethod("Sum").GetParameters();
        return Expect(ps.Length, 3, "parameter count") ?? Expect(ps[0].Name, "first", "name 1") ??
               Expect(ps[1].Name, "second", "name 2") ?? Expect(ps[1].DefaultValue, 7, "default 2") ??
               Expect(ps[1].Attributes & ParameterAttributes.Optional, ParameterAttributes.Optional, "optional 2") ?? Expect(ps[2].DefaultValue, "none", "default 3") ??
               Expect(t.GetMethod("Sum").Invoke(null, new object[] { 2, 3, "" }), 5, "call");
    }

    // A type used before it is created: the domain's TypeResolve event creates it, once.
    static string TypeResolve()
    {
        TypeBuilder late = NewType("Late");
        MethodBuilder value = late.DefineMethod("Value", MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
        ILGenerator il = value.GetILGenerator();
        il.Emit(OpCodes.Ldc_I4, 1234);
        il.Emit(OpCodes.Ret);

        TypeBuilder user = NewType("User");
        MethodBuilder call = user.DefineMethod("Call", MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
        il = call.GetILGenerator();
        il.Emit(OpCodes.Call, value);
        il.Emit(OpCodes.Ret);
        Type userType = user.CreateType();

        int raised = 0;
        string lateName = late.Name;
        ResolveEventHandler handler = delegate(object sender, ResolveEventArgs args) {
            if (args.Name.EndsWith(lateName)) {
                raised++;
                late.CreateType();
                return late.Assembly;
            }
            return null;
        };
        AppDomain.CurrentDomain.TypeResolve += handler;
        try {
            object first = userType.GetMethod("Call").Invoke(null, null);
            object second = userType.GetMethod("Call").Invoke(null, null);
            return Expect(first, 1234, "call through TypeResolve") ?? Expect(second, 1234, "second call") ??
                   Expect(raised, 1, "TypeResolve raised");
        } finally {
            AppDomain.CurrentDomain.TypeResolve -= handler;
        }
    }

    // Clauses from the IL generator: a finally after a catch also covers the catch (it runs when
    // the catch throws), and an inner block's handler is found before the outer one's.
    static string Clauses()
    {
        TypeBuilder tb = NewType("Clauses");
        FieldBuilder log = tb.DefineField("Log", typeof(int), FieldAttributes.Public | FieldAttributes.Static);
        MethodBuilder mb = tb.DefineMethod("Run", MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
        ILGenerator il = mb.GetILGenerator();
        LocalBuilder result = il.DeclareLocal(typeof(int));
        ConstructorInfo ioe = typeof(InvalidOperationException).GetConstructor(Type.EmptyTypes);
        ConstructorInfo ae = typeof(ArgumentException).GetConstructor(Type.EmptyTypes);
        il.BeginExceptionBlock();                      // outer: catches ArgumentException
        il.BeginExceptionBlock();                      // inner: catch, then finally
        il.Emit(OpCodes.Newobj, ioe);
        il.Emit(OpCodes.Throw);
        il.BeginCatchBlock(typeof(InvalidOperationException));
        il.Emit(OpCodes.Pop);
        il.Emit(OpCodes.Ldsfld, log);
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stsfld, log);
        il.Emit(OpCodes.Newobj, ae);
        il.Emit(OpCodes.Throw);
        il.BeginFinallyBlock();
        il.Emit(OpCodes.Ldsfld, log);
        il.Emit(OpCodes.Ldc_I4, 10);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stsfld, log);
        il.EndExceptionBlock();
        il.BeginCatchBlock(typeof(ArgumentException));
        il.Emit(OpCodes.Pop);
        il.Emit(OpCodes.Ldsfld, log);
        il.Emit(OpCodes.Ldc_I4, 100);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stloc, result);
        il.EndExceptionBlock();
        il.Emit(OpCodes.Ldloc, result);
        il.Emit(OpCodes.Ret);
        Type t = tb.CreateType();
        // 1 from the inner catch, 10 from the finally that covers it, 100 from the outer catch.
        return Expect(t.GetMethod("Run").Invoke(null, null), 111, "clause order and finally range");
    }

    // Refused definitions raise and leave the module usable.
    static string Refusals()
    {
        TypeBuilder noValue = NewType("NoValue", TypeAttributes.Public | TypeAttributes.Sealed, typeof(Enum));
        try {
            noValue.CreateType();
            return "an enum without value field was created";
        } catch (TypeLoadException) {
        }

        // A try block closed without a handler: refused (when it is closed or when the type is
        // created), never a crash.
        TypeBuilder tb = NewType("OpenBlock");
        MethodBuilder mb = tb.DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static, null, Type.EmptyTypes);
        ILGenerator il = mb.GetILGenerator();
        il.BeginExceptionBlock();
        il.Emit(OpCodes.Nop);
        try {
            il.EndExceptionBlock();
            tb.CreateType();
            return "an exception block without handlers was accepted";
        } catch (InvalidOperationException) {
        }

        TypeBuilder next = NewType("AfterRefusals");
        next.DefineField("X", typeof(int), FieldAttributes.Public | FieldAttributes.Static);
        Type t = next.CreateType();
        return t.GetField("X") == null ? "the next definition failed" : null;
    }

    public static int Main()
    {
        AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("EmitTypesDyn"),
            AssemblyBuilderAccess.Run);
        module = ab.DefineDynamicModule("EmitTypesDyn");
        string[] names = { "explicit layout", "native sizes", "constants", "members", "interface", "nesting", "enums", "pinvoke", "globals",
            "packed 16", "attributes", "parameters", "type resolve", "clauses", "refusals" };
        Func<string>[] checks = { ExplicitLayout, NativeSizes, Constants, Members, DynamicInterface, NestingAndIdentity, Enums, PInvoke,
            () => GlobalMethods(ab), PackedAt16, Attributes, Parameters, TypeResolve, Clauses, Refusals };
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
