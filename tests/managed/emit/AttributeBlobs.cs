// CustomAttributeBuilder against the SDK's blob encoder: each case's blob equals the bytes
// AttrBlobs wrote (ExpectedBlobs), reads back through the attribute decoder to the same values,
// and a value with no blob form is refused before it reaches the encoder.
using System;
using System.Reflection;
using System.Reflection.Emit;

public class CaseAttribute : Attribute
{
    public object Value;
    public int Number;
    private AttributeTargets targets;

    public CaseAttribute() { }
    public CaseAttribute(string s) { Value = s; }
    public CaseAttribute(int[] a) { Value = a; }
    public CaseAttribute(object o) { Value = o; }
    public CaseAttribute(Type t) { Value = t; }
    public CaseAttribute(object[] a) { Value = a; }
    public CaseAttribute(int i, string s) { Value = s; }

    public AttributeTargets Targets
    {
        get { return targets; }
        set { targets = value; }
    }
}

public static class Program
{
    private static int failures;

    private static void Fail(string what)
    {
        failures++;
        Console.WriteLine("FAIL: " + what);
    }

    private static ConstructorInfo Ctor(params Type[] types)
    {
        return typeof(CaseAttribute).GetConstructor(types);
    }

    private static string Hex(byte[] b)
    {
        if (b == null)
            return "null";
        string s = "";
        for (int i = 0; i < b.Length; i++)
            s += b[i].ToString("X2") + " ";
        return s;
    }

    private static byte[] BlobOf(CustomAttributeBuilder cab)
    {
        return (byte[]) typeof(CustomAttributeBuilder).GetField("data", BindingFlags.NonPublic | BindingFlags.Instance).GetValue(cab);
    }

    private static bool Same(byte[] a, byte[] b)
    {
        if (a == null || b == null || a.Length != b.Length)
            return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != b[i])
                return false;
        return true;
    }

    private static bool SameValue(object a, object b)
    {
        if (a == null || b == null)
            return a == b;
        Array x = a as Array, y = b as Array;
        if (x != null && y != null) {
            if (x.Length != y.Length)
                return false;
            for (int i = 0; i < x.Length; i++)
                if (!SameValue(x.GetValue(i), y.GetValue(i)))
                    return false;
            return true;
        }
        return a.Equals(b);
    }

    private class Case
    {
        public string Name;
        public CustomAttributeBuilder Builder;
        public byte[] Expected;
        public object Value;
        public int Number;
        public AttributeTargets Targets;
    }

    private static Case Make(string name, byte[] expected, CustomAttributeBuilder cab, object value)
    {
        Case c = new Case();
        c.Name = name;
        c.Builder = cab;
        c.Expected = expected;
        c.Value = value;
        return c;
    }

    public static int Main()
    {
        string longText = new string('x', 300);
        PropertyInfo targets = typeof(CaseAttribute).GetProperty("Targets");
        FieldInfo number = typeof(CaseAttribute).GetField("Number");
        object[] mixed = new object[] { 7, "seven", typeof(long), (byte) 200, null };

        Case[] cases = new Case[] {
            Make("NoArguments", ExpectedBlobs.NoArguments, new CustomAttributeBuilder(Ctor(), new object[0]), null),
            Make("NullString", ExpectedBlobs.NullString, new CustomAttributeBuilder(Ctor(typeof(string)), new object[] { null }), null),
            Make("NullArray", ExpectedBlobs.NullArray, new CustomAttributeBuilder(Ctor(typeof(int[])), new object[] { null }), null),
            Make("NullObject", ExpectedBlobs.NullObject, new CustomAttributeBuilder(Ctor(typeof(object)), new object[] { null }), null),
            Make("EnumProperty", ExpectedBlobs.EnumProperty,
                 new CustomAttributeBuilder(Ctor(), new object[0], new PropertyInfo[] { targets }, new object[] { AttributeTargets.Class }), null),
            Make("BoxedEnum", ExpectedBlobs.BoxedEnum, new CustomAttributeBuilder(Ctor(typeof(object)), new object[] { AttributeTargets.Method }),
                 AttributeTargets.Method),
            Make("TypeArgument", ExpectedBlobs.TypeArgument, new CustomAttributeBuilder(Ctor(typeof(Type)), new object[] { typeof(string) }),
                 typeof(string)),
            Make("MixedObjects", ExpectedBlobs.MixedObjects, new CustomAttributeBuilder(Ctor(typeof(object[])), new object[] { mixed }), mixed),
            Make("NamedField", ExpectedBlobs.NamedField,
                 new CustomAttributeBuilder(Ctor(), new object[0], new FieldInfo[] { number }, new object[] { 42 }), null),
            Make("LongString", ExpectedBlobs.LongString, new CustomAttributeBuilder(Ctor(typeof(string)), new object[] { longText }), longText),
        };
        cases[4].Targets = AttributeTargets.Class;
        cases[8].Number = 42;

        foreach (Case c in cases) {
            byte[] got = BlobOf(c.Builder);
            if (!Same(got, c.Expected))
                Fail(c.Name + ": blob " + Hex(got) + "expected " + Hex(c.Expected));
        }

        // Read back: each case on its own type of a dynamic module.
        AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("AttributeBlobs.Dynamic"), AssemblyBuilderAccess.Run);
        ModuleBuilder mb = ab.DefineDynamicModule("AttributeBlobs.Dynamic");
        foreach (Case c in cases) {
            TypeBuilder tb = mb.DefineType("Case" + c.Name, TypeAttributes.Public);
            tb.SetCustomAttribute(c.Builder);
            Type t = tb.CreateType();
            object[] attrs = t.GetCustomAttributes(typeof(CaseAttribute), false);
            if (attrs.Length != 1) {
                Fail(c.Name + ": " + attrs.Length + " attributes read back");
                continue;
            }
            CaseAttribute a = (CaseAttribute) attrs[0];
            if (!SameValue(a.Value, c.Value))
                Fail(c.Name + ": value read back " + a.Value + ", expected " + c.Value);
            if (a.Number != c.Number || a.Targets != c.Targets)
                Fail(c.Name + ": named values read back " + a.Number + "/" + a.Targets);
        }

        // Values without a blob form, and argument lists that do not fit the constructor.
        object[][] refused = new object[][] {
            new object[] { "non-enum value type", Ctor(typeof(object)), new object[] { DateTime.MinValue } },
            new object[] { "decimal", Ctor(typeof(object)), new object[] { 1.5m } },
            new object[] { "Type argument that is no Type", Ctor(typeof(Type)), new object[] { "System.String" } },
            new object[] { "too few arguments", Ctor(typeof(string)), new object[0] },
            new object[] { "too many arguments", Ctor(), new object[] { "x" } },
            new object[] { "array of another element size", Ctor(typeof(int[])), new object[] { new byte[] { 1, 2 } } },
            new object[] { "null for a value-typed parameter", Ctor(typeof(int), typeof(string)), new object[] { null, "x" } },
            new object[] { "two-dimensional array", Ctor(typeof(object)), new object[] { new int[1, 1] } },
        };
        foreach (object[] r in refused) {
            try {
                new CustomAttributeBuilder((ConstructorInfo) r[1], (object[]) r[2]);
                Fail((string) r[0] + ": accepted");
            } catch (ArgumentException) {
            } catch (Exception e) {
                Fail((string) r[0] + ": " + e.GetType().Name + " instead of ArgumentException");
            }
        }
        try {
            new CustomAttributeBuilder(Ctor(), new object[0], new PropertyInfo[] { targets }, new object[] { 5 });
            Fail("enum property given an int: accepted");
        } catch (ArgumentException) {
        }

        // A definition after the refusals still works.
        CustomAttributeBuilder after = new CustomAttributeBuilder(Ctor(typeof(string)), new object[] { null });
        if (!Same(BlobOf(after), ExpectedBlobs.NullString))
            Fail("a builder after the refusals: " + Hex(BlobOf(after)));

        return failures == 0 ? 100 : 1;
    }
}
