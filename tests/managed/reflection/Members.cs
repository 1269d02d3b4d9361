// Type member queries against a fixture hierarchy (the binding-flag matrix), type structure
// questions, Invoke's checks and FieldInfo's values. Exits with 100 when every check passes.
using System;
using System.Collections.Generic;
using System.Reflection;

namespace Members
{
    public class Base
    {
        public int PublicField;
        protected int protectedField;
        private int privateField;
        public static int StaticField;

        public virtual void Virtual() { }
        public void Hidden() { }
        protected void ProtectedMethod() { }
        private void PrivateMethod() { }
        public static void StaticMethod() { }

        public virtual int Prop { get { return 1; } }
        public int PrivateSetter { get { return 0; } private set { } }
        private int OnlyPrivate { get { return 0; } set { } }

        public event EventHandler Changed;
        private event EventHandler PrivateEvent;
        public static event EventHandler StaticEvent;

        public class PublicNested { }
        private class PrivateNested { }
    }

    public class Derived : Base
    {
        public int DerivedField;
        private int derivedPrivate;

        public override void Virtual() { }
        public new void Hidden() { }
        private void OwnPrivate() { }

        public override int Prop { get { return 2; } }
    }

    public struct Counter
    {
        public int Value;
        public void Increment(int by) { Value += by; }
        public int Get() { return Value; }
    }

    public class Target
    {
        public int X;
        public string Name(int a, long b) { return "n" + a + ":" + b; }
        public void Throws() { throw new InvalidOperationException("inside"); }
        public static int Twice(int v) { return v * 2; }
    }

    public class Other { }

    public enum ByteEnum : byte { A }

    public class Statics
    {
        public static bool Initialised;
        public static int Value;
        public const string Text = "const";
        public const object Nothing = null;
        public int? Maybe;
        public string Str;
        static Statics() { Initialised = true; Value = 1; }
    }

    public interface IFirst { void One(); }
    public interface ISecond : IFirst { void Two(); }
    public class Implementer : ISecond { public void One() { } public void Two() { } }

    public delegate int Callback(int x);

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

        static bool Has(string s, string part)
        {
            return s != null && s.IndexOf(part) >= 0;
        }

        static string Names(MemberInfo[] members)
        {
            List<string> names = new List<string>();
            for (int i = 0; i < members.Length; i++) {
                int at = names.Count;
                while (at > 0 && string.CompareOrdinal(names[at - 1], members[i].Name) > 0)
                    at--;
                names.Insert(at, members[i].Name);
            }
            string s = "";
            for (int i = 0; i < names.Count; i++)
                s += (i > 0 ? "," : "") + names[i];
            return s;
        }

        static void Expect(MemberInfo[] members, string expected, string what)
        {
            string got = Names(members);
            Check(got == expected, what + ": got [" + got + "] expected [" + expected + "]");
        }

        const BindingFlags I = BindingFlags.Instance, S = BindingFlags.Static, P = BindingFlags.Public,
                           N = BindingFlags.NonPublic, D = BindingFlags.DeclaredOnly, F = BindingFlags.FlattenHierarchy;

        static void Methods()
        {
            Type d = typeof(Derived);
            string objectMethods = "Equals,GetHashCode,GetType,ToString";
            MethodInfo[] pub = d.GetMethods(I | P);
            string got = Names(pub);
            // An override listed once, a new-slot method twice; no private or static methods.
            Check(Has(got, "Hidden,Hidden") && !Has(got, "Virtual,Virtual") && Has(got, "Virtual"),
                  "public instance methods: " + got);
            Check(!Has(got, "PrivateMethod") && !Has(got, "StaticMethod") && !Has(got, "ProtectedMethod"),
                  "only public instance methods: " + got);
            string nonpub = Names(d.GetMethods(I | N));
            Check(Has(nonpub, "ProtectedMethod") && Has(nonpub, "OwnPrivate") && !Has(nonpub, "PrivateMethod"),
                  "non-public: a parent's protected but never its private: " + nonpub);
            Check(!Has(Names(d.GetMethods(S | P)), "StaticMethod"), "a parent's static needs FlattenHierarchy");
            Check(Has(Names(d.GetMethods(S | P | F)), "StaticMethod"), "FlattenHierarchy lists a parent's static");
            Expect(d.GetMethods(I | P | D), "Hidden,Virtual,get_Prop", "DeclaredOnly");
            Check(typeof(Callback).GetMethods(BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance) != null, "delegate methods");
            MethodInfo invoke = typeof(Callback).GetMethod("Invoke", BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance);
            Check(invoke != null && invoke.Name == "Invoke", "a delegate's Invoke with flags 28");
            Check(d.GetMethod("Virtual").DeclaringType == d, "the override's declaring type");
            Check(d.GetMethod("Virtual").GetBaseDefinition().DeclaringType == typeof(Base), "GetBaseDefinition");
            Check(d.GetMethod("Virtual") == d.GetMethod("Virtual"), "one object per method and reflected class");
        }

        static void Fields()
        {
            Type d = typeof(Derived);
            Expect(d.GetFields(I | P), "DerivedField,PublicField", "public instance fields");
            Expect(d.GetFields(I | N), "derivedPrivate,protectedField", "non-public fields without a parent's private");
            Expect(d.GetFields(S | P), "", "a parent's static field without FlattenHierarchy");
            Expect(d.GetFields(S | P | F), "StaticField", "FlattenHierarchy");
            Expect(typeof(Base).GetFields(I | N), "Changed,PrivateEvent,privateField,protectedField", "own private fields");
            Check(d.GetField("PublicField").DeclaringType == typeof(Base), "field's declaring type");
            Check(d.GetField("privateField", I | N) == null, "GetField of a parent's private");
        }

        static void Properties()
        {
            Type d = typeof(Derived);
            Expect(d.GetProperties(I | P), "PrivateSetter,Prop", "an overridden property once");
            Expect(d.GetProperties(I | N), "", "a parent's private-only property is not listed");
            Expect(typeof(Base).GetProperties(I | N), "OnlyPrivate", "own private property");
            PropertyInfo prop = d.GetProperty("Prop");
            Check(prop.PropertyType == typeof(int) && prop.CanRead && !prop.CanWrite, "property accessors");
            Check((int)prop.GetValue(new Derived(), null) == 2, "property value through the override");
            Check(typeof(Base).GetProperty("PrivateSetter").GetSetMethod() == null &&
                  typeof(Base).GetProperty("PrivateSetter").GetSetMethod(true) != null, "a private setter");
        }

        static void Events()
        {
            Expect(typeof(Derived).GetEvents(I | P), "Changed", "public instance events");
            Expect(typeof(Base).GetEvents(I | N), "PrivateEvent", "own private event");
            Expect(typeof(Derived).GetEvents(I | N), "", "a parent's private event");
            Expect(typeof(Base).GetEvents(S | P), "StaticEvent", "static event");
            EventInfo e = typeof(Derived).GetEvent("Changed");
            Check(e != null && e.GetAddMethod().Name == "add_Changed", "event add method");
        }

        static void Nested()
        {
            Expect(typeof(Base).GetNestedTypes(P), "PublicNested", "public nested");
            Expect(typeof(Base).GetNestedTypes(N), "PrivateNested", "private nested");
            Check(typeof(Base).GetNestedType("PublicNested") == typeof(Base.PublicNested), "GetNestedType");
            Check(typeof(Base.PublicNested).DeclaringType == typeof(Base), "DeclaringType of a nested type");
        }

        static void TypeQueries()
        {
            Check(Type.GetTypeCode(typeof(ByteEnum)) == TypeCode.Byte, "byte enum type code");
            Check(Type.GetTypeCode(typeof(DBNull)) == TypeCode.DBNull, "DBNull type code");
            Check(Type.GetTypeCode(typeof(string)) == TypeCode.String, "String type code");
            Check(Type.GetTypeCode(typeof(object)) == TypeCode.Object, "Object type code");
            Check(Type.GetTypeCode(typeof(int)) == TypeCode.Int32, "Int32 type code");
            Check(typeof(int[]).IsArray && !typeof(int).IsArray && typeof(int[]).GetElementType() == typeof(int), "arrays");
            Check(typeof(int[,]).GetArrayRank() == 2, "rank");
            Check(typeof(int).IsPrimitive && !typeof(string).IsPrimitive, "primitive");
            Check(typeof(Derived).BaseType == typeof(Base) && typeof(object).BaseType == null, "BaseType");
            Check(typeof(IFirst).BaseType == null && typeof(IFirst).IsInterface, "interface");
            Type[] ifaces = typeof(Implementer).GetInterfaces();
            Check(ifaces.Length == 2, "interfaces with the inherited one");
            Check(typeof(Other).GetInterfaces() == typeof(Other).GetInterfaces(), "the same empty interface array");
            Check(typeof(Derived).Assembly == typeof(Base).Assembly, "assembly of a type");
        }

        static void Invoke()
        {
            object boxed = new Counter();
            typeof(Counter).GetMethod("Increment").Invoke(boxed, new object[] { 5 });
            Check(((Counter)boxed).Value == 5, "a struct method changes the boxed struct");
            MethodInfo name = typeof(Target).GetMethod("Name");
            Check((string)name.Invoke(new Target(), new object[] { 3, 4L }) == "n3:4", "invoke with arguments");
            Check((string)name.Invoke(new Target(), new object[] { (byte)3, 4 }) == "n3:4", "widening arguments");
            bool threw = false;
            try { name.Invoke(new Target(), new object[] { "x", 4L }); } catch (ArgumentException) { threw = true; }
            Check(threw, "an argument of the wrong type");
            threw = false;
            try { name.Invoke(new Target(), new object[] { 1, 2L, 3 }); } catch (TargetParameterCountException) { threw = true; }
            Check(threw, "one argument too many");
            string msg = null;
            try { name.Invoke(null, new object[] { 1, 2L }); } catch (TargetException e) { msg = e.Message; }
            Check(msg == "Non-static method requires a target.", "null target: " + msg);
            msg = null;
            try { name.Invoke(new Other(), new object[] { 1, 2L }); } catch (TargetException e) { msg = e.Message; }
            Check(msg != null && Has(msg, "Members.Other") && Has(msg, "Members.Target"), "a target of another class: " + msg);
            Exception inner = null;
            try { typeof(Target).GetMethod("Throws").Invoke(new Target(), null); }
            catch (TargetInvocationException e) { inner = e.InnerException; }
            Check(inner is InvalidOperationException && inner.Message == "inside", "exception wrapped");
            Check((int)typeof(Target).GetMethod("Twice").Invoke(null, new object[] { 21 }) == 42, "static invoke");
            ParameterInfo[] ps = name.GetParameters();
            Check(ps.Length == 2 && ps[0].Name == "a" && ps[1].ParameterType == typeof(long) && ps[1].Position == 1, "parameters");
            Check(name.GetParameters() != ps, "GetParameters returns a copy");
            Check(name.ReturnType == typeof(string), "return type");
        }

        static void FieldValues()
        {
            FieldInfo value = typeof(Statics).GetField("Value");
            value.SetValue(null, 7);
            Check(Statics.Value == 7, "static SetValue");
            Check((int)value.GetValue(null) == 7, "static GetValue");
            Statics s = new Statics();
            FieldInfo maybe = typeof(Statics).GetField("Maybe");
            maybe.SetValue(s, 5);
            Check(s.Maybe.HasValue && s.Maybe.Value == 5, "Nullable field takes a boxed int");
            Check((string)typeof(Statics).GetField("Text").GetRawConstantValue() == "const", "string constant");
            Check(typeof(Statics).GetField("Nothing").GetRawConstantValue() == null, "null constant");
            bool threw = false;
            try { value.GetRawConstantValue(); } catch (InvalidOperationException) { threw = true; }
            Check(threw, "field without a constant");
            threw = false;
            try { typeof(Statics).GetField("Str").SetValue(null, "x"); } catch (TargetException) { threw = true; }
            Check(threw, "instance field with a null target");
            threw = false;
            try { typeof(Statics).GetField("Str").SetValue(s, 5); } catch (ArgumentException) { threw = true; }
            Check(threw, "a value of the wrong type");
            typeof(Statics).GetField("Str").SetValue(s, "ok");
            Check(s.Str == "ok", "instance SetValue");
            Target t = new Target();
            typeof(Target).GetField("X").SetValue(t, (short)3);
            Check(t.X == 3, "a widened value");
        }

        static int resolveCalls;

        static Assembly CountResolve(object sender, ResolveEventArgs args)
        {
            resolveCalls++;
            return null;
        }

        static void TypeNames()
        {
            Check(Type.GetType("System.Int32") == typeof(int), "a core-library name");
            Check(Type.GetType("Members.Base+PublicNested") == typeof(Base.PublicNested), "a nested name");
            Check(Type.GetType("Members.Derived, Members") == typeof(Derived), "with an assembly part");
            Check(Type.GetType("members.derived", false, true) == typeof(Derived), "ignoring case");
            Check(Type.GetType("System.Int32[,]") == typeof(int[,]), "rank 2");
            Check(Type.GetType("System.Int32[]&") == typeof(int[]).MakeByRefType(), "array then byref");
            Check(Type.GetType("System.Int32*") == typeof(int).MakePointerType(), "pointer");
            Check(Type.GetType("System.Collections.Generic.List`1[[System.String, mscorlib]]") == typeof(List<string>),
                  "a qualified type argument");
            Check(Type.GetType("System.Collections.Generic.List`1[System.Int32]") == typeof(List<int>), "a plain type argument");
            Check(Type.GetType("System.Int32[") == null && Type.GetType("System.Int32&&") == null &&
                  Type.GetType("System.Int32]") == null && Type.GetType("System.Int32, ") == null, "malformed names");
            Check(Type.GetType("Members.Derived, NoSuchAssembly") == null, "a missing assembly");
            Check(typeof(int).MakeArrayType() == typeof(int[]), "MakeArrayType() is the vector");
            Check(typeof(int).MakeArrayType() != typeof(int).MakeArrayType(1), "MakeArrayType(1) is not the vector");
            Check(typeof(int).MakeArrayType(1).GetArrayRank() == 1, "rank of MakeArrayType(1)");
            Check(Type.GetTypeCode(typeof(int).MakeByRefType()) == TypeCode.Object, "type code of int&");
            bool threw = false;
            try { typeof(TypedReference).MakeArrayType(); } catch (TypeLoadException) { threw = true; }
            Check(threw, "an array of TypedReference");
            threw = false;
            try { Type.GetType("No.Such.Type", true); } catch (TypeLoadException) { threw = true; }
            Check(threw, "throwOnError");
            AppDomain.CurrentDomain.TypeResolve += CountResolve;
            Check(Type.GetType("No.Such.Type") == null, "a missing name gives null");
            AppDomain.CurrentDomain.TypeResolve -= CountResolve;
            Check(resolveCalls == 1, "TypeResolve raised once, got " + resolveCalls);
        }

        public static int Main()
        {
            TypeNames();
            Methods();
            Fields();
            Properties();
            Events();
            Nested();
            TypeQueries();
            Invoke();
            FieldValues();
            return failures == 0 ? 100 : failures;
        }
    }
}
