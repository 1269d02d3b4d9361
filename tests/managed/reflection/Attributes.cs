// Custom attributes of every argument kind on types, members, parameters and the assembly,
// read back through Attribute and MemberInfo: the constructed objects must equal what the source
// wrote. Exits with 100 when every check passes.
using System;
using System.Reflection;

[assembly: Attributes.Tag("assembly", Number = 7)]

namespace Attributes
{
    public enum Colour : byte { Red = 1, Green = 2, Blue = 200 }
    [Flags] public enum Wide : long { None = 0, High = 0x100000000 }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = true, Inherited = true)]
    public class TagAttribute : Attribute
    {
        public string Text;
        public int Number;
        public TagAttribute(string text) { Text = text; }
    }

    [AttributeUsage(AttributeTargets.All, Inherited = false)]
    public class NotInheritedAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.All, Inherited = true, AllowMultiple = false)]
    public class SingleAttribute : Attribute
    {
        public int Value;
        public SingleAttribute(int value) { Value = value; }
    }

    public interface IMarker { }

    public class MarkedAttribute : Attribute, IMarker { }

    public class KindsAttribute : Attribute
    {
        public bool B; public char C; public sbyte I1; public byte U1; public short I2; public ushort U2;
        public int I4; public uint U4; public long I8; public ulong U8; public float R4; public double R8;
        public string S; public Type T; public Colour E; public Wide W; public object O;
        public int[] Ints; public string[] Strings; public Type[] Types; public Colour[] Colours; public object[] Objects;
        public object Boxed { get; set; }
        private Colour[] colourProp;
        public Colour[] ColourProp { get { return colourProp; } set { colourProp = value; } }

        public KindsAttribute(bool b, char c, sbyte i1, byte u1, short i2, ushort u2, int i4, uint u4,
                              long i8, ulong u8, float r4, double r8, string s, Type t, Colour e, Wide w, object o)
        {
            B = b; C = c; I1 = i1; U1 = u1; I2 = i2; U2 = u2; I4 = i4; U4 = u4; I8 = i8; U8 = u8;
            R4 = r4; R8 = r8; S = s; T = t; E = e; W = w; O = o;
        }

        public KindsAttribute(int[] ints, string[] strings, Type[] types, Colour[] colours, object[] objects)
        {
            Ints = ints; Strings = strings; Types = types; Colours = colours; Objects = objects;
        }
    }

    public class Outer
    {
        public class Inner<T> { }
    }

    [Kinds(true, 'x', -5, 250, -300, 60000, -70000, 4000000000, -5000000000L, 18000000000000000000UL,
           1.5f, -2.25, "text", typeof(Outer.Inner<int>), Colour.Blue, Wide.High, Colour.Green,
           Boxed = typeof(string[]), ColourProp = new[] { Colour.Red, Colour.Blue })]
    [Tag("first")]
    [Tag("second", Number = 2)]
    [Single(1)]
    [NotInherited]
    [Marked]
    public class Fixture
    {
        [Kinds(new[] { 1, 2, 3 }, new[] { "a", null, "c" }, new[] { typeof(int), typeof(Fixture) },
               new[] { Colour.Green }, new object[] { 1, "two", typeof(long), Colour.Red, null, new[] { 4, 5 } })]
        public Fixture() { }

        [Kinds(null, null, null, null, null, O = null)]
        public Fixture(int unused) { }
    }

    [Single(2)]
    public class Derived : Fixture { }

    public class Plain { }

    public static class Program
    {
        static int failures;

        static void Check(bool ok, string what)
        {
            if (!ok) {
                failures++;
                Console.WriteLine("FAIL: " + what);
            }
        }

        static KindsAttribute Kinds(object[] attrs)
        {
            KindsAttribute found = null;
            for (int i = 0; i < attrs.Length; i++)
                if (attrs[i] is KindsAttribute)
                    found = (KindsAttribute)attrs[i];
            return found;
        }

        static void Scalars()
        {
            KindsAttribute k = (KindsAttribute)Attribute.GetCustomAttribute(typeof(Fixture), typeof(KindsAttribute));
            Check(k != null, "Kinds on Fixture");
            if (k == null)
                return;
            Check(k.B && k.C == 'x' && k.I1 == -5 && k.U1 == 250 && k.I2 == -300 && k.U2 == 60000, "small integers");
            Check(k.I4 == -70000 && k.U4 == 4000000000 && k.I8 == -5000000000L && k.U8 == 18000000000000000000UL, "large integers");
            Check(k.R4 == 1.5f && k.R8 == -2.25, "floating point");
            Check(k.S == "text", "string");
            Check(k.T == typeof(Outer.Inner<int>), "Type of a nested generic instance");
            Check(k.E == Colour.Blue && k.W == Wide.High, "enums");
            Check(k.O is Colour && (Colour)k.O == Colour.Green, "enum boxed as object");
            Check(k.Boxed is Type && (Type)k.Boxed == typeof(string[]), "named property of type object holding a Type");
            Check(k.ColourProp != null && k.ColourProp.Length == 2 && k.ColourProp[1] == Colour.Blue, "named enum-array property");
        }

        static void Arrays()
        {
            ConstructorInfo[] ctors = typeof(Fixture).GetConstructors();
            Check(ctors.Length == 2, "two constructors");
            for (int c = 0; c < ctors.Length; c++) {
                KindsAttribute k = Kinds(ctors[c].GetCustomAttributes(false));
                Check(k != null, "Kinds on a constructor");
                if (k == null)
                    continue;
                if (k.Ints == null) {
                    Check(k.Strings == null && k.Types == null && k.Colours == null && k.Objects == null && k.O == null,
                          "null arrays");
                    continue;
                }
                Check(k.Ints.Length == 3 && k.Ints[2] == 3, "int array");
                Check(k.Strings.Length == 3 && k.Strings[0] == "a" && k.Strings[1] == null, "string array with null");
                Check(k.Types.Length == 2 && k.Types[1] == typeof(Fixture), "Type array");
                Check(k.Colours.Length == 1 && k.Colours[0] == Colour.Green, "enum array");
                object[] o = k.Objects;
                Check(o.Length == 6, "object array length");
                if (o.Length == 6) {
                    Check(o[0] is int && (int)o[0] == 1, "boxed int in object array");
                    Check((string)o[1] == "two", "string in object array");
                    Check((Type)o[2] == typeof(long), "Type in object array");
                    Check(o[3] is Colour && (Colour)o[3] == Colour.Red, "enum in object array");
                    Check(o[4] == null, "null in object array");
                    int[] inner = o[5] as int[];
                    Check(inner != null && inner.Length == 2 && inner[1] == 5, "int array in object array");
                }
            }
        }

        static void Lists()
        {
            object[] all = typeof(Fixture).GetCustomAttributes(false);
            Check(all.Length == 6, "six attributes on Fixture, got " + all.Length);
            Check(all is Attribute[], "the result is an Attribute array");
            Attribute[] tags = Attribute.GetCustomAttributes(typeof(Fixture), typeof(TagAttribute));
            Check(tags.Length == 2, "two Tag attributes");
            Check(tags is TagAttribute[], "filtered result has the filter's element type");
            bool second = false;
            for (int i = 0; i < tags.Length; i++)
                if (((TagAttribute)tags[i]).Text == "second" && ((TagAttribute)tags[i]).Number == 2)
                    second = true;
            Check(second, "named field argument");
            Check(Attribute.IsDefined(typeof(Fixture), typeof(MarkedAttribute)), "IsDefined");
            Check(typeof(Fixture).IsDefined(typeof(IMarker), false), "IsDefined through an interface");
            Check(!Attribute.IsDefined(typeof(Plain), typeof(TagAttribute)), "IsDefined on a plain class");
            Check(typeof(Plain).GetCustomAttributes(true).Length == 0, "no attributes");
            bool threw = false;
            try {
                Attribute.GetCustomAttribute(typeof(Fixture), typeof(TagAttribute));
            } catch (AmbiguousMatchException) {
                threw = true;
            }
            Check(threw, "two matches are ambiguous");
        }

        static void Inheritance()
        {
            Check(Attribute.GetCustomAttributes(typeof(Derived), typeof(TagAttribute), true).Length == 2, "Tag inherited");
            Check(Attribute.GetCustomAttributes(typeof(Derived), typeof(TagAttribute), false).Length == 0, "Tag not own");
            Check(!Attribute.IsDefined(typeof(Derived), typeof(NotInheritedAttribute), true), "Inherited=false not inherited");
            Attribute[] singles = Attribute.GetCustomAttributes(typeof(Derived), typeof(SingleAttribute), true);
            Check(singles.Length == 1 && ((SingleAttribute)singles[0]).Value == 2, "AllowMultiple=false keeps the derived one");
        }

        static void OnAssembly()
        {
            TagAttribute t = (TagAttribute)Attribute.GetCustomAttribute(Assembly.GetExecutingAssembly(), typeof(TagAttribute));
            Check(t != null && t.Text == "assembly" && t.Number == 7, "assembly attribute");
        }

        public static int Main()
        {
            Scalars();
            Arrays();
            Lists();
            Inheritance();
            OnAssembly();
            return failures == 0 ? 100 : failures;
        }
    }
}
