// Saves, into the folder given first, what the checks of saved assemblies read: Lib.dll (types, a
// nested type, an interface and its implementation, literal and RVA fields, properties, an event, a
// P/Invoke, an attribute with every blob kind, exception blocks, locals, generic types and methods
// with constraints, members of a generic instance and a generic method instance used from IL),
// Hello.exe (an entry point that prints three lines and returns 7) and Multi.dll with its second
// module MultiPart.netmodule (an embedded, a linked and a Win32 resource, a type forwarder, an added
// module file).
//   EmitSave <folder> <module-part.netmodule> <fixture folder holding fixture.res and embedded.bin>
// LibShape.cs, HelloShape.cs and MultiShape.cs hold the same definitions in C#. Returns 100.
using System;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

static class EmitSave
{
    const MethodAttributes Accessor = MethodAttributes.Public | MethodAttributes.SpecialName | MethodAttributes.HideBySig;
    const MethodAttributes Implements = MethodAttributes.Public | MethodAttributes.Virtual | MethodAttributes.Final
                                        | MethodAttributes.HideBySig | MethodAttributes.NewSlot;
    const MethodAttributes Static = MethodAttributes.Public | MethodAttributes.Static | MethodAttributes.HideBySig;

    static AssemblyBuilder Define(string name, string dir)
    {
        var an = new AssemblyName(name);
        an.Version = new Version(1, 0, 0, 0);
        return AppDomain.CurrentDomain.DefineDynamicAssembly(an, AssemblyBuilderAccess.RunAndSave, dir);
    }

    static void CallBase(ILGenerator il)
    {
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Call, typeof(object).GetConstructor(Type.EmptyTypes));
    }

    static MethodBuilder Returns(TypeBuilder tb, string name, MethodAttributes attrs, string text)
    {
        MethodBuilder m = tb.DefineMethod(name, attrs, typeof(string), Type.EmptyTypes);
        ILGenerator il = m.GetILGenerator();
        il.Emit(OpCodes.Ldstr, text);
        il.Emit(OpCodes.Ret);
        return m;
    }

    static void SaveLib(string dir)
    {
        AssemblyBuilder ab = Define("Lib", dir);
        ModuleBuilder mb = ab.DefineDynamicModule("Lib", "Lib.dll");

        EnumBuilder color = mb.DefineEnum("Saved.Color", TypeAttributes.Public, typeof(int));
        color.DefineLiteral("Red", 1);
        color.DefineLiteral("Green", 2);
        Type colorType = color.CreateType();

        // The attribute: a constructor taking every blob kind, a named field and a named property.
        Type[] infoArgs = {
            typeof(bool), typeof(char), typeof(sbyte), typeof(byte), typeof(short), typeof(ushort), typeof(int),
            typeof(uint), typeof(long), typeof(ulong), typeof(float), typeof(double), typeof(string), typeof(Type),
            colorType, typeof(object), typeof(int[]),
        };
        TypeBuilder info = mb.DefineType("Saved.InfoAttribute", TypeAttributes.Public | TypeAttributes.Sealed,
                                         typeof(Attribute));
        info.SetCustomAttribute(new CustomAttributeBuilder(
            typeof(AttributeUsageAttribute).GetConstructor(new Type[] { typeof(AttributeTargets) }),
            new object[] { AttributeTargets.All },
            new PropertyInfo[] { typeof(AttributeUsageAttribute).GetProperty("AllowMultiple") }, new object[] { true }));
        info.DefineField("Note", typeof(string), FieldAttributes.Public);
        FieldBuilder level = info.DefineField("level", typeof(int), FieldAttributes.Private);
        ConstructorBuilder infoCtor = info.DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, infoArgs);
        ILGenerator il = infoCtor.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Call, typeof(Attribute).GetConstructors(BindingFlags.Instance | BindingFlags.NonPublic)[0]);
        il.Emit(OpCodes.Ret);
        PropertyBuilder levelProp = info.DefineProperty("Level", PropertyAttributes.None, typeof(int), Type.EmptyTypes);
        MethodBuilder getLevel = info.DefineMethod("get_Level", Accessor, typeof(int), Type.EmptyTypes);
        il = getLevel.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, level);
        il.Emit(OpCodes.Ret);
        MethodBuilder setLevel = info.DefineMethod("set_Level", Accessor, null, new Type[] { typeof(int) });
        il = setLevel.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, level);
        il.Emit(OpCodes.Ret);
        levelProp.SetGetMethod(getLevel);
        levelProp.SetSetMethod(setLevel);
        Type infoType = info.CreateType();

        TypeBuilder ishape = mb.DefineType("Saved.IShape", TypeAttributes.Public | TypeAttributes.Interface
                                                           | TypeAttributes.Abstract);
        const MethodAttributes Abstract = MethodAttributes.Public | MethodAttributes.Abstract | MethodAttributes.Virtual
                                          | MethodAttributes.HideBySig | MethodAttributes.NewSlot;
        MethodBuilder iarea = ishape.DefineMethod("Area", Abstract, typeof(int), Type.EmptyTypes);
        MethodBuilder iname = ishape.DefineMethod("get_Name", Abstract | MethodAttributes.SpecialName, typeof(string),
                                                  Type.EmptyTypes);
        ishape.DefineProperty("Name", PropertyAttributes.None, typeof(string), Type.EmptyTypes).SetGetMethod(iname);

        TypeBuilder square = mb.DefineType("Saved.Square", TypeAttributes.Public | TypeAttributes.BeforeFieldInit,
                                           typeof(object), new Type[] { ishape });
        square.SetCustomAttribute(new CustomAttributeBuilder(
            infoType.GetConstructor(infoArgs),
            new object[] {
                true, 'x', (sbyte) -5, (byte) 200, (short) -300, (ushort) 60000, -70000, 4000000000u, -5000000000L,
                6000000000UL, 1.5f, 2.25, "text", square, Enum.ToObject(colorType, 2), 42, new int[] { 1, 2, 3 },
            },
            new PropertyInfo[] { infoType.GetProperty("Level") }, new object[] { 3 },
            new FieldInfo[] { infoType.GetField("Note") }, new object[] { "named" }));
        const FieldAttributes Literal = FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal
                                        | FieldAttributes.HasDefault;
        square.DefineField("Sides", typeof(int), Literal).SetConstant(4);
        square.DefineField("Label", typeof(string), Literal).SetConstant("lib");
        FieldBuilder side = square.DefineField("side", typeof(int), FieldAttributes.Public);
        FieldBuilder changed = square.DefineField("changed", typeof(EventHandler), FieldAttributes.Private);

        ConstructorBuilder ctor = square.DefineConstructor(MethodAttributes.Public | MethodAttributes.HideBySig,
                                                           CallingConventions.Standard, new Type[] { typeof(int) });
        ctor.DefineParameter(1, ParameterAttributes.None, "side");
        il = ctor.GetILGenerator();
        CallBase(il);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, side);
        il.Emit(OpCodes.Ret);

        MethodBuilder getSide = square.DefineMethod("get_Side", Accessor, typeof(int), Type.EmptyTypes);
        il = getSide.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Ret);
        MethodBuilder setSide = square.DefineMethod("set_Side", Accessor, null, new Type[] { typeof(int) });
        setSide.DefineParameter(1, ParameterAttributes.None, "value");
        il = setSide.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, side);
        il.Emit(OpCodes.Ret);
        PropertyBuilder sideProp = square.DefineProperty("Side", PropertyAttributes.None, typeof(int), Type.EmptyTypes);
        sideProp.SetGetMethod(getSide);
        sideProp.SetSetMethod(setSide);

        EventBuilder ev = square.DefineEvent("Changed", EventAttributes.None, typeof(EventHandler));
        foreach (string how in new[] { "Combine", "Remove" }) {
            MethodBuilder m = square.DefineMethod(how == "Combine" ? "add_Changed" : "remove_Changed", Accessor, null,
                                                  new Type[] { typeof(EventHandler) });
            m.DefineParameter(1, ParameterAttributes.None, "value");
            il = m.GetILGenerator();
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldfld, changed);
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Call, typeof(Delegate).GetMethod(how, new Type[] { typeof(Delegate), typeof(Delegate) }));
            il.Emit(OpCodes.Castclass, typeof(EventHandler));
            il.Emit(OpCodes.Stfld, changed);
            il.Emit(OpCodes.Ret);
            if (how == "Combine")
                ev.SetAddOnMethod(m);
            else
                ev.SetRemoveOnMethod(m);
        }

        MethodBuilder area = square.DefineMethod("Area", Implements, typeof(int), Type.EmptyTypes);
        il = area.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Mul);
        il.Emit(OpCodes.Ret);
        MethodBuilder name = Returns(square, "get_Name", Implements | MethodAttributes.SpecialName, "square");
        square.DefineProperty("Name", PropertyAttributes.None, typeof(string), Type.EmptyTypes).SetGetMethod(name);
        MethodBuilder scale = square.DefineMethod("Scale", MethodAttributes.Public | MethodAttributes.HideBySig,
                                                  typeof(int), new Type[] { typeof(int) });
        scale.DefineParameter(1, ParameterAttributes.None, "factor");
        il = scale.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, side);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Mul);
        il.Emit(OpCodes.Ret);

        TypeBuilder corner = square.DefineNestedType("Corner", TypeAttributes.NestedPublic | TypeAttributes.BeforeFieldInit);
        corner.DefineField("x", typeof(int), FieldAttributes.Public);
        corner.DefineDefaultConstructor(MethodAttributes.Public | MethodAttributes.HideBySig);

        TypeBuilder tools = mb.DefineType("Saved.Tools", TypeAttributes.Public | TypeAttributes.Abstract
                                                         | TypeAttributes.Sealed | TypeAttributes.BeforeFieldInit);
        FieldBuilder calls = tools.DefineField("calls", typeof(int), FieldAttributes.Public | FieldAttributes.Static);
        tools.DefineInitializedData("table", new byte[] { 1, 2, 3, 4, 5, 6, 7, 8 }, FieldAttributes.Private | FieldAttributes.Static);

        MethodBuilder sum = tools.DefineMethod("Sum", Static, typeof(int), new Type[] { typeof(int[]) });
        sum.DefineParameter(1, ParameterAttributes.None, "a");
        il = sum.GetILGenerator();
        LocalBuilder s = il.DeclareLocal(typeof(int));
        LocalBuilder i = il.DeclareLocal(typeof(int));
        Label loop = il.DefineLabel(), test = il.DefineLabel();
        il.Emit(OpCodes.Ldc_I4_0);
        il.Emit(OpCodes.Stloc, s);
        il.Emit(OpCodes.Ldc_I4_0);
        il.Emit(OpCodes.Stloc, i);
        il.Emit(OpCodes.Br_S, test);
        il.MarkLabel(loop);
        il.Emit(OpCodes.Ldloc, s);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldloc, i);
        il.Emit(OpCodes.Ldelem_I4);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stloc, s);
        il.Emit(OpCodes.Ldloc, i);
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stloc, i);
        il.MarkLabel(test);
        il.Emit(OpCodes.Ldloc, i);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldlen);
        il.Emit(OpCodes.Conv_I4);
        il.Emit(OpCodes.Blt_S, loop);
        il.Emit(OpCodes.Ldloc, s);
        il.Emit(OpCodes.Ret);

        // One block with a catch and a finally: the finally's try covers the catch before it.
        MethodBuilder guard = tools.DefineMethod("Guard", Static, typeof(int), new Type[] { typeof(int) });
        guard.DefineParameter(1, ParameterAttributes.None, "x");
        il = guard.GetILGenerator();
        LocalBuilder r = il.DeclareLocal(typeof(int));
        il.BeginExceptionBlock();
        il.Emit(OpCodes.Ldc_I4, 100);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Div);
        il.Emit(OpCodes.Stloc, r);
        il.BeginCatchBlock(typeof(DivideByZeroException));
        il.Emit(OpCodes.Pop);
        il.Emit(OpCodes.Ldc_I4_M1);
        il.Emit(OpCodes.Stloc, r);
        il.BeginFinallyBlock();
        il.Emit(OpCodes.Ldsfld, calls);
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Stsfld, calls);
        il.EndExceptionBlock();
        il.Emit(OpCodes.Ldloc, r);
        il.Emit(OpCodes.Ret);

        MethodBuilder describe = tools.DefineMethod("Describe", Static, typeof(string), new Type[] { ishape });
        describe.DefineParameter(1, ParameterAttributes.None, "s");
        il = describe.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Callvirt, iname);
        il.Emit(OpCodes.Ldstr, ":");
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Callvirt, iarea);
        il.Emit(OpCodes.Box, typeof(int));
        il.Emit(OpCodes.Callvirt, typeof(object).GetMethod("ToString", Type.EmptyTypes));
        il.Emit(OpCodes.Call, typeof(string).GetMethod("Concat", new Type[] { typeof(string), typeof(string), typeof(string) }));
        il.Emit(OpCodes.Ret);

        MethodBuilder getpid = tools.DefinePInvokeMethod("GetPid", "libc", "getpid", Static | MethodAttributes.PinvokeImpl,
                                                         CallingConventions.Standard, typeof(int), Type.EmptyTypes,
                                                         CallingConvention.Winapi, CharSet.Ansi);
        getpid.SetImplementationFlags(MethodImplAttributes.PreserveSig);

        // Generic builders: TB<T> with a T field, a constructor and methods over T; Holder<K, S> with a
        // class constraint on K and an interface constraint on S; Gen with generic methods (MVAR
        // parameters, one constrained) and a method using TB<int> members and Pair<int>.
        TypeBuilder tbType = mb.DefineType("Saved.TB`1", TypeAttributes.Public | TypeAttributes.BeforeFieldInit);
        GenericTypeParameterBuilder t = tbType.DefineGenericParameters("T")[0];
        FieldBuilder tbValue = tbType.DefineField("value", t, FieldAttributes.Public);
        ConstructorBuilder tbCtor = tbType.DefineConstructor(MethodAttributes.Public | MethodAttributes.HideBySig,
                                                             CallingConventions.Standard, new Type[] { t });
        tbCtor.DefineParameter(1, ParameterAttributes.None, "value");
        il = tbCtor.GetILGenerator();
        CallBase(il);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, tbValue);
        il.Emit(OpCodes.Ret);
        MethodBuilder tbGet = tbType.DefineMethod("Get", MethodAttributes.Public | MethodAttributes.HideBySig, t, Type.EmptyTypes);
        il = tbGet.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldfld, tbValue);
        il.Emit(OpCodes.Ret);
        MethodBuilder tbSet = tbType.DefineMethod("Set", MethodAttributes.Public | MethodAttributes.HideBySig, null, new Type[] { t });
        tbSet.DefineParameter(1, ParameterAttributes.None, "v");
        il = tbSet.GetILGenerator();
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stfld, tbValue);
        il.Emit(OpCodes.Ret);

        TypeBuilder holder = mb.DefineType("Saved.Holder`2", TypeAttributes.Public | TypeAttributes.BeforeFieldInit);
        GenericTypeParameterBuilder[] ks = holder.DefineGenericParameters("K", "S");
        ks[0].SetGenericParameterAttributes(GenericParameterAttributes.ReferenceTypeConstraint);
        ks[1].SetInterfaceConstraints(ishape);
        holder.DefineField("key", ks[0], FieldAttributes.Public);
        holder.DefineField("shape", ks[1], FieldAttributes.Public);
        holder.DefineDefaultConstructor(MethodAttributes.Public | MethodAttributes.HideBySig);

        TypeBuilder gen = mb.DefineType("Saved.Gen", TypeAttributes.Public | TypeAttributes.Abstract | TypeAttributes.Sealed
                                                     | TypeAttributes.BeforeFieldInit);
        // U[] Pair<U>(U a, U b) { return new U[] { a, b }; }
        MethodBuilder pair = gen.DefineMethod("Pair", Static);
        GenericTypeParameterBuilder u = pair.DefineGenericParameters("U")[0];
        pair.SetReturnType(u.MakeArrayType());
        pair.SetParameters(u, u);
        pair.DefineParameter(1, ParameterAttributes.None, "a");
        pair.DefineParameter(2, ParameterAttributes.None, "b");
        il = pair.GetILGenerator();
        il.Emit(OpCodes.Ldc_I4_2);
        il.Emit(OpCodes.Newarr, u);
        il.Emit(OpCodes.Dup);
        il.Emit(OpCodes.Ldc_I4_0);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Stelem, u);
        il.Emit(OpCodes.Dup);
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Stelem, u);
        il.Emit(OpCodes.Ret);
        // string NameOf<S>(S s) where S : IShape { return s.Name; }
        MethodBuilder nameOf = gen.DefineMethod("NameOf", Static);
        GenericTypeParameterBuilder ms = nameOf.DefineGenericParameters("S")[0];
        ms.SetInterfaceConstraints(ishape);
        nameOf.SetReturnType(typeof(string));
        nameOf.SetParameters(ms);
        nameOf.DefineParameter(1, ParameterAttributes.None, "s");
        il = nameOf.GetILGenerator();
        il.Emit(OpCodes.Ldarga_S, (byte) 0);
        il.Emit(OpCodes.Constrained, ms);
        il.Emit(OpCodes.Callvirt, iname);
        il.Emit(OpCodes.Ret);
        // int UseTB(int x) { var b = new TB<int>(x); b.Set(b.Get() + 1); return b.value + Pair<int>(x, x).Length; }
        Type tbInt = tbType.MakeGenericType(typeof(int));
        MethodBuilder useTB = gen.DefineMethod("UseTB", Static, typeof(int), new Type[] { typeof(int) });
        useTB.DefineParameter(1, ParameterAttributes.None, "x");
        il = useTB.GetILGenerator();
        LocalBuilder box = il.DeclareLocal(tbInt);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Newobj, TypeBuilder.GetConstructor(tbInt, tbCtor));
        il.Emit(OpCodes.Stloc, box);
        il.Emit(OpCodes.Ldloc, box);
        il.Emit(OpCodes.Ldloc, box);
        il.Emit(OpCodes.Callvirt, TypeBuilder.GetMethod(tbInt, tbGet));
        il.Emit(OpCodes.Ldc_I4_1);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Callvirt, TypeBuilder.GetMethod(tbInt, tbSet));
        il.Emit(OpCodes.Ldloc, box);
        il.Emit(OpCodes.Ldfld, TypeBuilder.GetField(tbInt, tbValue));
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Ldarg_0);
        il.Emit(OpCodes.Call, pair.MakeGenericMethod(typeof(int)));
        il.Emit(OpCodes.Ldlen);
        il.Emit(OpCodes.Conv_I4);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Ret);

        ishape.CreateType();
        square.CreateType();
        corner.CreateType();
        tools.CreateType();
        tbType.CreateType();
        holder.CreateType();
        gen.CreateType();
        ab.Save("Lib.dll");
    }

    static void SaveHello(string dir)
    {
        AssemblyBuilder ab = Define("Hello", dir);
        ModuleBuilder mb = ab.DefineDynamicModule("Hello", "Hello.exe");
        TypeBuilder program = mb.DefineType("Hello.Program", TypeAttributes.Public | TypeAttributes.Abstract
                                                             | TypeAttributes.Sealed);
        MethodBuilder main = program.DefineMethod("Main", Static, typeof(int), new Type[] { typeof(string[]) });
        main.DefineParameter(1, ParameterAttributes.None, "args");
        MethodInfo writeLine = typeof(Console).GetMethod("WriteLine", new Type[] { typeof(string) });
        ILGenerator il = main.GetILGenerator();
        il.Emit(OpCodes.Ldstr, "saved exe: hello");
        il.Emit(OpCodes.Call, writeLine);
        il.Emit(OpCodes.Ldstr, "2 + 3 = ");
        il.Emit(OpCodes.Ldc_I4_2);
        il.Emit(OpCodes.Ldc_I4_3);
        il.Emit(OpCodes.Add);
        il.Emit(OpCodes.Box, typeof(int));
        il.Emit(OpCodes.Callvirt, typeof(object).GetMethod("ToString", Type.EmptyTypes));
        il.Emit(OpCodes.Call, typeof(string).GetMethod("Concat", new Type[] { typeof(string), typeof(string) }));
        il.Emit(OpCodes.Call, writeLine);
        il.Emit(OpCodes.Ldstr, "bye");
        il.Emit(OpCodes.Call, writeLine);
        il.Emit(OpCodes.Ldc_I4_7);
        il.Emit(OpCodes.Ret);
        program.CreateType();
        ab.SetEntryPoint(main, PEFileKinds.ConsoleApplication);
        ab.Save("Hello.exe");
    }

    static void SaveMulti(string dir, string modulePart, string fixtures)
    {
        AssemblyBuilder ab = Define("Multi", dir);
        ModuleBuilder main = ab.DefineDynamicModule("Multi", "Multi.dll");
        ModuleBuilder part = ab.DefineDynamicModule("MultiPart", "MultiPart.netmodule");

        TypeBuilder entry = main.DefineType("Multi.Entry", TypeAttributes.Public | TypeAttributes.Abstract
                                                           | TypeAttributes.Sealed);
        Returns(entry, "Where", Static, "main module");
        entry.CreateType();
        TypeBuilder helper = part.DefineType("Multi.Part.Helper", TypeAttributes.Public | TypeAttributes.Abstract
                                                                  | TypeAttributes.Sealed);
        Returns(helper, "Greet", Static, "second module");
        helper.CreateType();

        main.DefineManifestResource("embedded.bin", new MemoryStream(File.ReadAllBytes(Path.Combine(fixtures, "embedded.bin"))),
                                    ResourceAttributes.Public);
        File.WriteAllText(Path.Combine(dir, "linked.txt"), "linked resource text\n");
        ab.AddResourceFile("linked.txt", "linked.txt");
        ab.DefineUnmanagedResource(Path.Combine(fixtures, "fixture.res"));
        ab.SetCustomAttribute(new CustomAttributeBuilder(
            typeof(TypeForwardedToAttribute).GetConstructor(new Type[] { typeof(Type) }), new object[] { typeof(Version) }));

        // The module file is added from where the assembly is saved, so its File row names it there.
        string added = Path.Combine(dir, "module-part.netmodule");
        File.WriteAllBytes(added, File.ReadAllBytes(modulePart));
        ab.AddModule(added);
        ab.Save("Multi.dll");
    }

    static int Main(string[] args)
    {
        if (args.Length != 3) {
            Console.WriteLine("usage: EmitSave <folder> <module-part.netmodule> <fixture folder>");
            return 2;
        }
        try {
            SaveLib(args[0]);
            Console.WriteLine("saved Lib.dll");
            SaveHello(args[0]);
            Console.WriteLine("saved Hello.exe");
            SaveMulti(args[0], args[1], args[2]);
            Console.WriteLine("saved Multi.dll");
        } catch (Exception e) {
            Console.WriteLine("failed: " + e);
            return 1;
        }
        return 100;
    }
}
