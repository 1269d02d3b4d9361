// Attribute blobs read back: each case of the table set on a type of a dynamic module decodes,
// through the runtime's attribute decoder, to the values the builder was given.
using System;
using System.Reflection;
using System.Reflection.Emit;

public static class Program
{
    private static int failures;

    private static void Fail(string what)
    {
        failures++;
        Console.WriteLine("FAIL: " + what);
    }

    public static int Main()
    {
        AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("AttributeReadBack.Dynamic"), AssemblyBuilderAccess.Run);
        ModuleBuilder mb = ab.DefineDynamicModule("AttributeReadBack.Dynamic");
        foreach (Case c in Case.All()) {
            TypeBuilder tb = mb.DefineType("Case" + c.Name, TypeAttributes.Public);
            tb.SetCustomAttribute(c.Builder);
            Type t = tb.CreateType();
            object[] attrs = t.GetCustomAttributes(typeof(CaseAttribute), false);
            if (attrs.Length != 1) {
                Fail(c.Name + ": " + attrs.Length + " attributes read back");
                continue;
            }
            CaseAttribute a = (CaseAttribute) attrs[0];
            if (!Case.SameValue(a.Value, c.Value))
                Fail(c.Name + ": value read back " + a.Value + ", expected " + c.Value);
            if (a.Number != c.Number || a.Targets != c.Targets)
                Fail(c.Name + ": named values read back " + a.Number + "/" + a.Targets);
            if (CustomAttributeData.GetCustomAttributes(t).Count != 1)
                Fail(c.Name + ": no CustomAttributeData");
        }
        return failures == 0 ? 100 : 1;
    }
}
