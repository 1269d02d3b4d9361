// What the builders refuse before anything reaches the runtime: each case raises the exception
// named, and a definition made after it still works.
using System;
using System.Reflection;
using System.Reflection.Emit;

// Parameters and a property of types that have no attribute-blob form.
public class NoBlobFormAttribute : Attribute
{
    public NoBlobFormAttribute() { }
    public NoBlobFormAttribute(IntPtr p) { }
    public NoBlobFormAttribute(Version v) { }
    public IntPtr Handle { get; set; }
}

public static class Program
{
    private static int failures;
    private static ModuleBuilder module;
    private static int serial;

    private static void Fail(string what)
    {
        failures++;
        Console.WriteLine("FAIL: " + what);
    }

    private static TypeBuilder NewType()
    {
        return module.DefineType("Refusals.T" + (serial++), TypeAttributes.Public);
    }

    private static void Refused(string what, Type expected, Action a)
    {
        try {
            a();
            Fail(what + ": accepted");
        } catch (Exception e) {
            if (e.GetType() != expected)
                Fail(what + ": " + e.GetType().Name + " instead of " + expected.Name + " (" + e.Message + ")");
        }
        // The module goes on working.
        TypeBuilder tb = NewType();
        MethodBuilder mb = tb.DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static, typeof(int), Type.EmptyTypes);
        ILGenerator g = mb.GetILGenerator();
        g.Emit(OpCodes.Ldc_I4, 5);
        g.Emit(OpCodes.Ret);
        object r = tb.CreateType().GetMethod("M").Invoke(null, null);
        if (!(r is int) || (int) r != 5)
            Fail("after " + what + ": the next definition gave " + r);
    }

    public static int Main()
    {
        AssemblyName token5 = new AssemblyName("Refusals.Token");
        token5.SetPublicKeyToken(new byte[5]);
        AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("Refusals"), AssemblyBuilderAccess.Run);
        module = ab.DefineDynamicModule("Refusals");
        string lone = "A\uD800B";

        Refused("public key token of 5 bytes", typeof(ArgumentException),
                () => AppDomain.CurrentDomain.DefineDynamicAssembly(token5, AssemblyBuilderAccess.Run));
        Refused("access 0", typeof(ArgumentException),
                () => AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("Refusals.Zero"), (AssemblyBuilderAccess) 0));
        Refused("type name with a lone surrogate", typeof(ArgumentException), () => module.DefineType(lone));
        Refused("method name with a lone surrogate", typeof(ArgumentException),
                () => NewType().DefineMethod(lone, MethodAttributes.Public | MethodAttributes.Static));
        Refused("field name with a lone low surrogate", typeof(ArgumentException),
                () => NewType().DefineField("x\uDC00", typeof(int), FieldAttributes.Public));
        Refused("persistable module in a Run assembly", typeof(NotSupportedException),
                () => ab.DefineDynamicModule("Refusals.File", "Refusals.File.dll"));
        Refused("Save of a Run assembly", typeof(NotSupportedException), () => ab.Save("Refusals.dll"));
        Refused("generic parameters of a type defined twice", typeof(InvalidOperationException), () => {
            TypeBuilder t = NewType();
            t.DefineGenericParameters("T");
            t.DefineGenericParameters("U");
        });
        Refused("no generic parameter names for a method", typeof(ArgumentException),
                () => NewType().DefineMethod("G", MethodAttributes.Public | MethodAttributes.Static).DefineGenericParameters());
        Refused("generic instance of a type builder without parameters", typeof(InvalidOperationException),
                () => NewType().MakeGenericType(typeof(int)));
        Refused("method without a body", typeof(InvalidOperationException), () => {
            TypeBuilder t = NewType();
            t.DefineMethod("M", MethodAttributes.Public | MethodAttributes.Static);
            t.CreateType();
        });
        Refused("abstract method in a concrete type", typeof(InvalidOperationException),
                () => NewType().DefineMethod("A", MethodAttributes.Public | MethodAttributes.Abstract | MethodAttributes.Virtual));
        Refused("interface method that is not abstract", typeof(ArgumentException),
                () => module.DefineType("Refusals.I" + (serial++), TypeAttributes.Interface | TypeAttributes.Abstract | TypeAttributes.Public)
                      .DefineMethod("M", MethodAttributes.Public));
        Refused("null constant of a value-typed field", typeof(ArgumentException),
                () => NewType().DefineField("F", typeof(int), FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal).SetConstant(null));
        Refused("long constant of an int field", typeof(ArgumentException),
                () => NewType().DefineField("F", typeof(int), FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal).SetConstant(5L));
        Refused("decimal constant of an object field", typeof(ArgumentException),
                () => NewType().DefineField("F", typeof(object), FieldAttributes.Public | FieldAttributes.Static).SetConstant(1.5m));
        Refused("constant of a parameter of another type", typeof(ArgumentException),
                () => NewType().DefineMethod("P", MethodAttributes.Public | MethodAttributes.Static, typeof(void), new Type[] { typeof(string) })
                      .DefineParameter(1, ParameterAttributes.Optional, "s").SetConstant(3));
        Refused("parameter position -1", typeof(ArgumentOutOfRangeException),
                () => NewType().DefineMethod("P", MethodAttributes.Public | MethodAttributes.Static).DefineParameter(-1, ParameterAttributes.None, "x"));
        Refused("constructor parameter 0", typeof(ArgumentOutOfRangeException),
                () => NewType().DefineConstructor(MethodAttributes.Public, CallingConventions.Standard, new Type[] { typeof(int) })
                      .DefineParameter(0, ParameterAttributes.None, "x"));
        Refused("data of size 0", typeof(ArgumentException),
                () => NewType().DefineUninitializedData("D", 0, FieldAttributes.Public));
        Refused("enum over a string", typeof(ArgumentException),
                () => module.DefineEnum("Refusals.E" + (serial++), TypeAttributes.Public, typeof(string)));
        Refused("second instance field of an enum", typeof(ArgumentException), () => {
            EnumBuilder eb = module.DefineEnum("Refusals.E" + (serial++), TypeAttributes.Public, typeof(int));
            ((TypeBuilder) typeof(EnumBuilder).GetField("tb", BindingFlags.NonPublic | BindingFlags.Instance).GetValue(eb))
                .DefineField("second", typeof(int), FieldAttributes.Public);
        });
        Refused("packing size 3", typeof(ArgumentException),
                () => module.DefineType("Refusals.P" + (serial++), TypeAttributes.Public, typeof(ValueType), (PackingSize) 3));
        Refused("interface as a base type", typeof(ArgumentException),
                () => module.DefineType("Refusals.B" + (serial++), TypeAttributes.Public, typeof(IDisposable)));
        Refused("nested visibility on a top-level type", typeof(ArgumentException),
                () => module.DefineType("Refusals.N" + (serial++), TypeAttributes.NestedPublic));
        Refused("override of a static method", typeof(ArgumentException), () => {
            TypeBuilder t = NewType();
            MethodBuilder body = t.DefineMethod("B", MethodAttributes.Public | MethodAttributes.Virtual);
            t.DefineMethodOverride(body, typeof(object).GetMethod("ReferenceEquals"));
        });
        Refused("property accessor of another type", typeof(ArgumentException), () => {
            PropertyBuilder pb = NewType().DefineProperty("P", PropertyAttributes.None, typeof(int), Type.EmptyTypes);
            pb.SetGetMethod(NewType().DefineMethod("get_P", MethodAttributes.Public, typeof(int), Type.EmptyTypes));
        });
        Refused("array method both standard and vararg", typeof(ArgumentException),
                () => module.GetArrayMethod(typeof(int[,]), "Get", CallingConventions.Any, typeof(int), new Type[] { typeof(int), typeof(int) }));
        Refused("array method of a type that is no array", typeof(ArgumentException),
                () => module.GetArrayMethod(typeof(int), "Get", CallingConventions.Standard, typeof(int), Type.EmptyTypes));
        Refused("member added after CreateType", typeof(InvalidOperationException), () => {
            TypeBuilder t = NewType();
            t.CreateType();
            t.DefineNestedType("Late");
        });
        foreach (object value in new object[] { IntPtr.Zero, new Version(1, 2) }) {
            ConstructorInfo ctor = typeof(NoBlobFormAttribute).GetConstructor(new Type[] { value.GetType() });
            Refused("attribute argument of type " + value.GetType().Name, typeof(ArgumentException),
                    () => new CustomAttributeBuilder(ctor, new object[] { value }));
        }
        Refused("named attribute property of type IntPtr", typeof(ArgumentException),
                () => new CustomAttributeBuilder(typeof(NoBlobFormAttribute).GetConstructor(Type.EmptyTypes),
                    new object[0], new PropertyInfo[] { typeof(NoBlobFormAttribute).GetProperty("Handle") },
                    new object[] { IntPtr.Zero }));
        return failures == 0 ? 100 : 1;
    }
}
