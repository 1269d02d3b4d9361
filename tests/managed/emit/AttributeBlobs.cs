// CustomAttributeBuilder against the SDK's blob encoder: each case's blob equals the bytes
// AttrBlobs wrote (ExpectedBlobs), and a value with no blob form is refused before it reaches the
// encoder.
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

    private static ConstructorInfo Ctor(params Type[] types)
    {
        return Case.Ctor(types);
    }

    public static int Main()
    {
        foreach (Case c in Case.All()) {
            byte[] got = Case.BlobOf(c.Builder);
            if (!Case.Same(got, c.Expected))
                Fail(c.Name + ": blob " + Case.Hex(got) + "expected " + Case.Hex(c.Expected));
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
            new CustomAttributeBuilder(Ctor(), new object[0], new PropertyInfo[] { typeof(CaseAttribute).GetProperty("Targets") }, new object[] { 5 });
            Fail("enum property given an int: accepted");
        } catch (ArgumentException) {
        }

        // A definition after the refusals still works.
        CustomAttributeBuilder after = new CustomAttributeBuilder(Ctor(typeof(string)), new object[] { null });
        if (!Case.Same(Case.BlobOf(after), ExpectedBlobs.NullString))
            Fail("a builder after the refusals: " + Case.Hex(Case.BlobOf(after)));

        return failures == 0 ? 100 : 1;
    }
}
