// Assemblies, modules and resources of loaded images, generic types and methods through
// reflection, interface maps, method bodies, P/Invoke and marshalling attributes, custom
// modifiers, metadata tokens and custom-attribute data. Exits with 100 when every check passes.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Loaded
{
    public interface IShape
    {
        int Area();
        string Name();
    }

    public class Square : IShape
    {
        public int Area() { return 4; }
        string IShape.Name() { return "sq"; }
    }

    public class Gen<T>
    {
        public T Item;
        public U Pick<U>(U u) { return u; }
    }

    public class Boxed<T> where T : struct { }
    public class Made<T> where T : new() { }
    public class Shaped<T> where T : IShape { }
    public class NoDefault { public NoDefault(int x) { } }

    public static class Generic
    {
        public static T Id<T>(T x) { return x; }
        public static void OnlyClass<T>() where T : class { }
    }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = true)]
    public class InfoAttribute : Attribute
    {
        public InfoAttribute(int n, string s) { N = n; S = s; }
        public int N;
        public string S;
        public Type Kind { get; set; }
        public int Extra;
    }

    [Info(7, "seven", Kind = typeof(int), Extra = -3)]
    public class Decorated
    {
        public int Field;
        public int Prop { get { return 1; } }
    }

    public abstract class Abstract
    {
        public abstract void M();
    }

    public static class Bodies
    {
        public static int Sum(int a, int b)
        {
            int t = a + b;
            try {
                t++;
            } catch (InvalidOperationException) {
                t--;
            } finally {
                t += 2;
            }
            return t;
        }
    }

    public static class Natives
    {
        [DllImport("libc", EntryPoint = "getpid", ExactSpelling = true, SetLastError = true, CharSet = CharSet.Unicode)]
        public static extern int Pid();

        [DllImport("libc")]
        [return: MarshalAs(UnmanagedType.LPWStr)]
        public static extern string Name([MarshalAs(UnmanagedType.LPArray, SizeConst = 4, SizeParamIndex = 1)] int[] a, int n);
    }

    public enum Color : byte { Red = 1, Blue = 2 }

    public static class Defaults
    {
        public static void Opt([Optional] int x, int y) { }
        public static void Consts(string s = null, Color c = Color.Blue, int n = -5) { }
    }

    [StructLayout(LayoutKind.Sequential, Pack = 2)]
    public struct Packed
    {
        public byte A;
        public int B;
    }

    public struct WithMarshal
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)]
        public string Text;
    }

    public static class Program
    {
        static int failures;
        static string dir;

        static void Check(bool ok, string what)
        {
            if (!ok) {
                failures++;
                Console.WriteLine("FAIL: " + what);
            }
        }

        static void Throws<T>(Action a, string what) where T : Exception
        {
            try {
                a();
                Check(false, what + ": nothing thrown");
            } catch (T) {
            } catch (Exception e) {
                Check(false, what + ": " + e.GetType().Name + " " + e.Message);
            }
        }

        static void Guard(Action a, string what)
        {
            try {
                a();
            } catch (Exception e) {
                Check(false, what + ": " + e.GetType().FullName + " " + e.Message);
            }
        }

        static bool SameBytes(byte[] a, string text)
        {
            if (a == null || a.Length != text.Length)
                return false;
            for (int i = 0; i < a.Length; i++)
                if (a[i] != (byte)text[i])
                    return false;
            return true;
        }

        static void GenericTypes()
        {
            Type def = typeof(Gen<>), inst = typeof(Gen<int>);
            Check(def.IsGenericTypeDefinition && def.IsGenericType, "Gen<> is a generic definition");
            Check(inst.IsGenericType && !inst.IsGenericTypeDefinition, "Gen<int> is a generic instance");
            Check(!typeof(int).IsGenericType, "int is not generic");
            Check(inst.GetGenericTypeDefinition() == def, "Gen<int>'s definition is Gen<>");
            Check(inst.GetGenericArguments().Length == 1 && inst.GetGenericArguments()[0] == typeof(int), "Gen<int>'s argument");
            Type t = def.GetGenericArguments()[0];
            Check(t.IsGenericParameter && t.Name == "T" && t.GenericParameterPosition == 0, "Gen<>'s parameter T");
            Check(t.DeclaringMethod == null, "a type parameter has no declaring method");
            Check(def.MakeGenericType(typeof(string)) == typeof(Gen<string>), "MakeGenericType gives the one Type object");
            Throws<ArgumentException>(() => def.MakeGenericType(typeof(int), typeof(int)), "MakeGenericType with two arguments");
            Throws<InvalidOperationException>(() => typeof(int).GetGenericTypeDefinition(), "GetGenericTypeDefinition of int");
        }

        static void GenericMethods()
        {
            MethodInfo id = typeof(Generic).GetMethod("Id");
            Check(id.IsGenericMethodDefinition && id.IsGenericMethod, "Id<T> is a generic method definition");
            Check(id.GetGenericArguments().Length == 1 && id.GetGenericArguments()[0].Name == "T", "Id<T>'s parameter");
            Check(id.GetGenericArguments()[0].DeclaringMethod == id, "T's declaring method is Id<T>");
            Check(id.GetGenericMethodDefinition() == id, "a definition is its own definition");
            MethodInfo inst = id.MakeGenericMethod(typeof(int));
            Check(inst.IsGenericMethod && !inst.IsGenericMethodDefinition, "Id<int> is an instance");
            Check(inst.GetGenericArguments()[0] == typeof(int), "Id<int>'s argument");
            Check(inst.GetGenericMethodDefinition() == id, "Id<int>'s definition");
            Check(inst == id.MakeGenericMethod(typeof(int)), "the same instantiation gives the same object");
            Check((int)inst.Invoke(null, new object[] { 5 }) == 5, "Id<int> invoked");
            Check((string)id.MakeGenericMethod(typeof(string)).Invoke(null, new object[] { "s" }) == "s", "Id<string> invoked");
            Throws<ArgumentException>(() => id.MakeGenericMethod(typeof(int), typeof(int)), "MakeGenericMethod with two arguments");
            Throws<InvalidOperationException>(() => inst.MakeGenericMethod(typeof(int)), "MakeGenericMethod of an instance");
            MethodInfo pick = typeof(Gen<string>).GetMethod("Pick").MakeGenericMethod(typeof(long));
            Check((long)pick.Invoke(new Gen<string>(), new object[] { 9L }) == 9L, "Gen<string>.Pick<long> invoked");
            Check(pick.GetGenericMethodDefinition().DeclaringType == typeof(Gen<string>), "Pick's definition stays in Gen<string>");
            Type c = typeof(Generic).GetMethod("OnlyClass").GetGenericArguments()[0];
            Check((c.GenericParameterAttributes & GenericParameterAttributes.ReferenceTypeConstraint) != 0, "class constraint");
            Check(!typeof(Bodies).GetMethod("Sum").IsGenericMethod, "Sum is not generic");
            MethodInfo onlyClass = typeof(Generic).GetMethod("OnlyClass");
            Guard(() => onlyClass.MakeGenericMethod(typeof(string)), "a class argument meets the class constraint");
            Throws<ArgumentException>(() => onlyClass.MakeGenericMethod(typeof(int)), "an int breaks the class constraint");
            Throws<ArgumentException>(() => typeof(Boxed<>).MakeGenericType(typeof(string)), "a string breaks the struct constraint");
            Check(typeof(Boxed<>).MakeGenericType(typeof(long)) == typeof(Boxed<long>), "a long meets the struct constraint");
            Throws<ArgumentException>(() => typeof(Made<>).MakeGenericType(typeof(NoDefault)), "no default constructor");
            Throws<ArgumentException>(() => typeof(Shaped<>).MakeGenericType(typeof(Decorated)), "an interface constraint not met");
            Check(typeof(Shaped<>).MakeGenericType(typeof(Square)) == typeof(Shaped<Square>), "an interface constraint met");
            MethodInfo corresponding = typeof(Gen<int>).GetType().GetMethod("GetCorrespondingInflatedMethod", BindingFlags.NonPublic | BindingFlags.Instance);
            MethodInfo inflated = (MethodInfo)corresponding.Invoke(typeof(Gen<int>), new object[] { typeof(Gen<>).GetMethod("Pick") });
            Check(inflated != null && inflated.DeclaringType == typeof(Gen<int>) && inflated.Name == "Pick", "the corresponding method of Gen<int>");
            PropertyInfo packing = typeof(Type).GetProperty("PackingSize", BindingFlags.NonPublic | BindingFlags.Instance);
            Check((int)packing.GetValue(typeof(Packed), null) == 2, "packing of a Pack=2 structure");
            MethodInfo open = typeof(Gen<>).GetMethod("Pick");
            MethodBase inGenInt = MethodBase.GetMethodFromHandle(open.MethodHandle, typeof(Gen<int>).TypeHandle);
            Check(inGenInt != null && inGenInt.DeclaringType == typeof(Gen<int>) && inGenInt.Name == "Pick", "a method handle seen from Gen<int>");
            Check(MethodBase.GetMethodFromHandle(open.MethodHandle, typeof(Square).TypeHandle) == null, "a method handle seen from an unrelated type");
            Check(MethodBase.GetMethodFromHandle(open.MethodHandle) == open, "a method handle alone");
            FieldInfo field = typeof(Decorated).GetField("Field");
            Check(FieldInfo.GetFieldFromHandle(field.FieldHandle) == field, "a field handle alone");
            Throws<ArgumentException>(() => FieldInfo.GetFieldFromHandle(field.FieldHandle, typeof(Square).TypeHandle), "a field handle with an unrelated type");
        }

        static void InterfaceMaps()
        {
            InterfaceMapping map = typeof(Square).GetInterfaceMap(typeof(IShape));
            Check(map.InterfaceMethods.Length == 2 && map.TargetMethods.Length == 2, "two interface methods mapped");
            for (int i = 0; i < map.InterfaceMethods.Length; i++) {
                string iname = map.InterfaceMethods[i].Name, tname = map.TargetMethods[i] == null ? "<null>" : map.TargetMethods[i].Name;
                Check(iname == "Area" ? tname == "Area" : tname == "Loaded.IShape.Name", iname + " implemented by " + tname);
                Check(map.TargetMethods[i] != null && map.TargetMethods[i].DeclaringType == typeof(Square), iname + "'s target is Square's");
            }
            Throws<ArgumentException>(() => typeof(Decorated).GetInterfaceMap(typeof(IShape)), "map of an interface not implemented");
        }

        static void MethodBodies()
        {
            MethodInfo sum = typeof(Bodies).GetMethod("Sum");
            MethodBody body = sum.GetMethodBody();
            Check(body != null && body == sum.GetMethodBody(), "one MethodBody per method");
            if (body == null)
                return;
            Check(body.LocalVariables.Length >= 1 && body.LocalVariables[0].LocalType == typeof(int), "local 0 is an int");
            Check(body.LocalSignatureMetadataToken >> 24 == 0x11, "local signature token");
            Check(body.MaxStackSize > 0 && body.GetILAsByteArray().Length > 10, "IL and stack size");
            ExceptionHandlingClause[] clauses = body.ExceptionHandlingClauses;
            Check(clauses.Length == 2, "two clauses");
            bool catchSeen = false, finallySeen = false;
            foreach (ExceptionHandlingClause c in clauses) {
                if (c.Flags == 0)
                    catchSeen = c.CatchType == typeof(InvalidOperationException);
                if (c.Flags == 2)
                    finallySeen = c.CatchType == null && c.HandlerLength > 0;
            }
            Check(catchSeen && finallySeen, "catch and finally clauses");
            Check(typeof(Abstract).GetMethod("M").GetMethodBody() == null, "abstract method has no body");
            Check(typeof(Natives).GetMethod("Pid").GetMethodBody() == null, "P/Invoke method has no body");
        }

        static void InteropAttributes()
        {
            MethodInfo pid = typeof(Natives).GetMethod("Pid");
            DllImportAttribute d = (DllImportAttribute)pid.GetType().GetProperty("DllImportData").GetValue(pid, null);
            Check(d != null && d.Value == "libc" && d.EntryPoint == "getpid", "DllImport names");
            Check(d != null && d.ExactSpelling && d.SetLastError && !d.PreserveSig, "DllImport flags");
            Check(d != null && d.CharSet == CharSet.Unicode && d.CallingConvention == CallingConvention.Winapi, "DllImport charset and convention");
            MethodInfo sum = typeof(Bodies).GetMethod("Sum");
            Check(sum.GetType().GetProperty("DllImportData").GetValue(sum, null) == null, "no DllImport on a managed method");
            MethodInfo name = typeof(Natives).GetMethod("Name");
            MarshalAsAttribute ret = name.ReturnParameter.MarshalAs;
            Check(ret != null && ret.Value == UnmanagedType.LPWStr, "return value marshalled as LPWStr");
            MarshalAsAttribute arr = name.GetParameters()[0].MarshalAs;
            Check(arr != null && arr.Value == UnmanagedType.LPArray && arr.SizeConst == 4 && arr.SizeParamIndex == 1, "array parameter marshalling");
            Check(name.GetParameters()[1].MarshalAs == null, "plain parameter has no marshalling");
            MarshalAsAttribute f = typeof(WithMarshal).GetField("Text").MarshalAs;
            Check(f != null && f.Value == UnmanagedType.ByValTStr && f.SizeConst == 16, "field marshalling");
            Check(typeof(Decorated).GetField("Field").MarshalAs == null, "plain field has no marshalling");
            ParameterInfo[] opt = typeof(Defaults).GetMethod("Opt").GetParameters();
            Check(opt[0].DefaultValue == Missing.Value && opt[1].DefaultValue == DBNull.Value, "Missing and DBNull defaults");
            ParameterInfo[] consts = typeof(Defaults).GetMethod("Consts").GetParameters();
            Check(consts[0].DefaultValue == null, "a null constant is null, not DBNull");
            Check(consts[1].DefaultValue is Color && (Color)consts[1].DefaultValue == Color.Blue, "an enum constant boxes as the enum");
            Check(consts[2].DefaultValue is int && (int)consts[2].DefaultValue == -5, "an int constant");
        }

        static void AttributeData()
        {
            IList<CustomAttributeData> list = CustomAttributeData.GetCustomAttributes(typeof(Decorated));
            Check(list.Count == 1, "one attribute on Decorated");
            if (list.Count != 1)
                return;
            CustomAttributeData a = list[0];
            Check(a.Constructor.DeclaringType == typeof(InfoAttribute), "its constructor");
            IList<CustomAttributeTypedArgument> args = a.ConstructorArguments;
            Check(args.Count == 2 && args[0].ArgumentType == typeof(int) && (int)args[0].Value == 7, "first argument 7");
            Check(args.Count == 2 && args[1].ArgumentType == typeof(string) && (string)args[1].Value == "seven", "second argument");
            IList<CustomAttributeNamedArgument> named = a.NamedArguments;
            Check(named.Count == 2, "two named arguments");
            foreach (CustomAttributeNamedArgument n in named) {
                if (n.MemberInfo.Name == "Kind")
                    Check(n.MemberInfo is PropertyInfo && (Type)n.TypedValue.Value == typeof(int), "Kind = typeof(int)");
                else
                    Check(n.MemberInfo.Name == "Extra" && n.MemberInfo is FieldInfo && (int)n.TypedValue.Value == -3, "Extra = -3");
            }
            Check(CustomAttributeData.GetCustomAttributes(typeof(Square)).Count == 0, "no attributes on Square");
        }

        static void Tokens()
        {
            Module m = typeof(Decorated).Module;
            Check(m == typeof(Square).Module && m == typeof(Program).Assembly.ManifestModule, "one Module object");
            Check(m.MetadataToken == 1, "manifest module token");
            Check(typeof(Decorated).MetadataToken >> 24 == 2, "type token");
            MethodInfo sum = typeof(Bodies).GetMethod("Sum");
            FieldInfo field = typeof(Decorated).GetField("Field");
            PropertyInfo prop = typeof(Decorated).GetProperty("Prop");
            Check(sum.MetadataToken >> 24 == 6 && field.MetadataToken >> 24 == 4 && prop.MetadataToken >> 24 == 0x17, "member tokens");
            Check(sum.GetParameters()[0].MetadataToken >> 24 == 8, "parameter token");
            Guard(() => {
                Check(m.ResolveType(typeof(Decorated).MetadataToken) == typeof(Decorated), "ResolveType");
                Check(m.ResolveMethod(sum.MetadataToken) == sum, "ResolveMethod");
                Check(m.ResolveField(field.MetadataToken) == field, "ResolveField");
                Check(m.ResolveMember(sum.MetadataToken) == sum, "ResolveMember of a method");
            }, "resolution");
            Throws<ArgumentOutOfRangeException>(() => m.ResolveType(0x02000000), "ResolveType of row 0");
            Throws<ArgumentException>(() => m.ResolveType(sum.MetadataToken), "ResolveType of a method token");
            Check(m.HInstance == (IntPtr)(-1), "HInstance is -1");
            Check(m.GetGlobalTypeOrNull() != null && m.GetGlobalTypeOrNull().Name == "<Module>", "global type");
            PortableExecutableKinds kind;
            ImageFileMachine machine;
            m.GetPEKind(out kind, out machine);
            Check((kind & PortableExecutableKinds.ILOnly) != 0 && machine == ImageFileMachine.I386, "PE kind");
            Check(m.MDStreamVersion == 0x20000, "metadata stream version");
            Check(m.ModuleVersionIdText != null && m.ModuleVersionIdText.Length > 30, "module version id");
        }

        static void Modifiers()
        {
            Assembly cmods = Assembly.LoadFrom(dir + "/cmods.dll");
            Type t = cmods.GetType("Fixtures.IL.Modifiers");
            Type tag = cmods.GetType("Fixtures.IL.Tag");
            MethodInfo mixed = t.GetMethod("Mixed");
            Type[] req = mixed.ReturnParameter.GetRequiredCustomModifiers(), opt = mixed.ReturnParameter.GetOptionalCustomModifiers();
            Check(req.Length == 1 && req[0] == tag && opt.Length == 1 && opt[0] == tag, "return value modifiers");
            Check(mixed.GetParameters()[0].GetOptionalCustomModifiers().Length == 0, "no optional modifier on the parameter");
            Check(typeof(Decorated).GetField("Field").GetRequiredCustomModifiers().Length == 0, "a plain field has none");
        }

        static void Assemblies()
        {
            Assembly self = typeof(Program).Assembly;
            Check(self.EntryPoint == typeof(Program).GetMethod("Main"), "entry point");
            Check(self.ImageRuntimeVersion == "v2.0.50727", "runtime version");
            Check(self.CodeBase == "file://" + self.Location, "code base");
            Check(self.GetName().Name == "Loaded", "own name");
            Check(self.EscapedCodeBase != null && self.EscapedCodeBase.StartsWith("file://"), "escaped code base");
            Check(Assembly.LoadWithPartialName("mscorlib") == typeof(object).Assembly, "load with a partial name");
            Check(Assembly.LoadWithPartialName("No.Such.Assembly") == null, "a partial name that loads nothing");
            int exported = 0;
            foreach (Type x in self.GetExportedTypes())
                if (x == typeof(Program) || x == typeof(Gen<>))
                    exported++;
            Check(exported == 2, "exported types");
            Check(Array.IndexOf(self.ManifestModule.GetTypes(), typeof(Square)) >= 0, "the module's types");

            Assembly res = Assembly.LoadFrom(dir + "/resources.dll");
            Check(res.EntryPoint == null, "a library has no entry point");
            AssemblyName an = res.GetName();
            Check(an.Name == "resources" && an.Version != null && an.Version.ToString() == "1.2.3.4", "resources' name and version");
            Check(an.CodeBase == "file://" + res.Location, "AssemblyName code base");
            AssemblyName fromFile = AssemblyName.GetAssemblyName(dir + "/resources.dll");
            Check(fromFile.Name == "resources" && fromFile.Version.ToString() == "1.2.3.4", "GetAssemblyName");
            string[] names = res.GetManifestResourceNames();
            Check(names.Length == 2 && Array.IndexOf(names, "Fixtures.Resources.embedded.txt") >= 0 &&
                  Array.IndexOf(names, "Fixtures.Resources.linked.txt") >= 0, "resource names");
            Check(SameBytes(res.GetManifestResourceBytes("Fixtures.Resources.embedded.txt"), "embedded resource text\nsecond line\n"),
                  "embedded resource read back");
            Check(res.GetManifestResourceBytes("missing") == null, "a missing resource");
            ManifestResourceInfo info = res.GetManifestResourceInfo("Fixtures.Resources.embedded.txt");
            Check(info != null && info.ResourceLocation == (ResourceLocation.Embedded | ResourceLocation.ContainedInManifestFile),
                  "embedded resource location");
            ManifestResourceInfo linked = res.GetManifestResourceInfo("Fixtures.Resources.linked.txt");
            Check(linked != null && linked.FileName == "linked.txt" && linked.ResourceLocation == 0, "linked resource info");
            string linkedPath = res.GetFile("linked.txt");
            Check(linkedPath != null && linkedPath.EndsWith("/linked.txt"), "linked file path");
            Check(res.GetFiles().Length == 0 && res.GetFiles(true).Length == 1, "files with and without resource files");
            Module[] mods = res.GetModules();
            Check(mods.Length == 2 && mods[0] == res.ManifestModule && mods[1].IsResource() && mods[1].Name == "linked.txt",
                  "resources.dll's modules");
            Check(mods.Length == 2 && res.GetModules()[1] != mods[1] && res.GetModules()[0] == mods[0], "file modules are new each call");
            Check(mods.Length == 2 && mods[1].GetGlobalTypeOrNull() == null && mods[1].ModuleVersionIdText == null,
                  "a resource module has no global type or GUID");
            Check(mods.Length == 2 && mods[1].MetadataToken == 0x26000001, "file module token");

            Assembly multi = Assembly.LoadFrom(dir + "/multimodule.dll");
            Module[] mm = multi.GetModules();
            bool part = false;
            foreach (Module x in mm)
                if (x.Name == "module-part.netmodule" && !x.IsResource())
                    part = true;
            Check(mm.Length >= 2 && part, "multimodule.dll lists its second module");
            Type[] mtypes = multi.GetTypes();
            bool main = false, from = false;
            foreach (Type x in mtypes) {
                if (x.FullName == "Fixtures.MultiModule.Main")
                    main = true;
                if (x.FullName == "Fixtures.MultiModule.FromModule")
                    from = true;
            }
            Check(main && from, "GetTypes covers both modules");

            Assembly tokens = Assembly.LoadFrom(dir + "/RefTokens.dll");
            try {
                tokens.GetTypes();
                Check(false, "GetTypes with a broken type raises");
            } catch (ReflectionTypeLoadException e) {
                int nulls = 0;
                foreach (Type x in e.Types)
                    if (x == null)
                        nulls++;
                Check(nulls == 1 && e.Types.Length == 4, "one null slot among four types");
                Check(e.Types.Length == 4 && e.Types[2] == null && e.Types[3] != null && e.Types[3].Name == "Last", "null at the broken type's position");
                Check(e.LoaderExceptions.Length == 1 && e.LoaderExceptions[0] != null, "the loader exception");
            }
            try {
                tokens.ManifestModule.GetTypes();
                Check(false, "a module's GetTypes with a broken type raises");
            } catch (ReflectionTypeLoadException) {
                Check(false, "a module raises the loader exception itself");
            } catch (Exception) {
            }
            ManifestResourceInfo fwd = tokens.GetManifestResourceInfo("Fixtures.Resources.embedded.txt");
            Check(fwd != null && (int)fwd.ResourceLocation == 7, "forwarded resource location 7");
            Check(fwd != null && fwd.ReferencedAssembly == res, "forwarded to resources.dll");
            Check(tokens.GetManifestResourceInfo("Cycle.txt") == null, "a forwarding cycle answers null");
            Check(tokens.GetManifestResourceInfo("Absent.txt") == null, "a resource missing in the target");
            AssemblyName[] refs = tokens.GetReferencedAssemblies();
            bool resRef = false;
            foreach (AssemblyName r in refs)
                if (r.Name == "resources")
                    resRef = r.Version.ToString() == "1.2.3.4" && r.GetPublicKeyToken() != null;
            Check(refs.Length == 4 && resRef, "referenced assemblies");
            Check(tokens.GetType("Tokens.User") != null, "GetType by name");
            Type user = tokens.GetType("Tokens.User");
            Guard(() => {
                Check((int)user.GetProperty("Answer").GetRawConstantValue() == 42, "an int property constant");
                Check(user.GetProperty("Named").GetRawConstantValue() == null, "a null property constant");
            }, "property constants");
            Throws<InvalidOperationException>(() => typeof(Decorated).GetProperty("Prop").GetRawConstantValue(), "a property without a constant");
            Check(tokens.GetType("Tokens.User, RefTokens") == null, "GetType with an assembly part");
            Throws<ArgumentException>(() => tokens.GetType("Tokens.User, RefTokens", true), "GetType with an assembly part, throwing");
            Check(tokens.GetType("Tokens.Nothing") == null, "GetType of a missing type");
            Throws<TypeLoadException>(() => tokens.GetType("Tokens.Nothing", true), "GetType of a missing type, throwing");

            AssemblyName parsed = new AssemblyName("Foo, Version=1.2.3.4, Culture=neutral, PublicKeyToken=b77a5c561934e089");
            byte[] tok = parsed.GetPublicKeyToken();
            Check(parsed.Name == "Foo" && parsed.Version.ToString() == "1.2.3.4", "parsed name and version");
            Check(tok != null && tok.Length == 8 && tok[0] == 0xb7 && tok[7] == 0x89, "parsed token");
            Check(new AssemblyName("Bar").Version == null, "no version given");
            Throws<ArgumentException>(() => new AssemblyName("Bad, Version=x.y"), "malformed name");
        }

        public static int Main()
        {
            dir = typeof(Program).Assembly.Location;
            dir = dir.Substring(0, dir.LastIndexOf('/'));
            Guard(GenericTypes, "generic types");
            Guard(GenericMethods, "generic methods");
            Guard(InterfaceMaps, "interface maps");
            Guard(MethodBodies, "method bodies");
            Guard(InteropAttributes, "interop attributes");
            Guard(AttributeData, "attribute data");
            Guard(Tokens, "tokens");
            Guard(Modifiers, "modifiers");
            Guard(Assemblies, "assemblies");
            if (failures == 0)
                Console.WriteLine("all passed");
            return failures == 0 ? 100 : 1;
        }
    }
}
