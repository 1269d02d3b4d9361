// The case table of the attribute-blob programs: an attribute class with a constructor per
// argument kind, and one builder per case with the bytes AttrBlobs expects for it.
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

public class Case
{
    public string Name;
    public CustomAttributeBuilder Builder;
    public byte[] Expected;
    public object Value;
    public int Number;
    public AttributeTargets Targets;

    public static ConstructorInfo Ctor(params Type[] types)
    {
        return typeof(CaseAttribute).GetConstructor(types);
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

    public static Case[] All()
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
        return cases;
    }

    public static byte[] BlobOf(CustomAttributeBuilder cab)
    {
        return (byte[]) typeof(CustomAttributeBuilder).GetField("data", BindingFlags.NonPublic | BindingFlags.Instance).GetValue(cab);
    }

    public static string Hex(byte[] b)
    {
        if (b == null)
            return "null";
        string s = "";
        for (int i = 0; i < b.Length; i++)
            s += b[i].ToString("X2") + " ";
        return s;
    }

    public static bool Same(byte[] a, byte[] b)
    {
        if (a == null || b == null || a.Length != b.Length)
            return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != b[i])
                return false;
        return true;
    }

    public static bool SameValue(object a, object b)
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
}
