// Checks the built core library against what the runtime expects of it: identity, the
// well-known classes, the internal calls, the layouts of LAYOUTS.md and the members the runtime
// finds by name. Runs on the SDK's runtime:
//   CorlibCheck <mscorlib.dll> <icall-table.txt> <wellknown.txt> <LAYOUTS.md> [<opcode-table.h>] [<assembly> [<fields.txt>]]...
// The internal calls of each further assembly are checked against the same list. A further
// assembly is a class library of the same version referencing only mscorlib; a fields table
// (a .txt argument after it) lists the fields the runtime looks up on its classes by name.
// Prints every failure and exits with 1 when there is any.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Reflection.PortableExecutable;
using System.Text.RegularExpressions;
using Orva.Tools;

namespace Orva.CorlibCheck
{
    internal static class Program
    {
        private static int failures;
        private static MetadataReader md;
        private static TypeText text;
        private static readonly Dictionary<string, TypeDefinitionHandle> types = new Dictionary<string, TypeDefinitionHandle>();

        private static void Fail(string what)
        {
            failures++;
            Console.WriteLine("FAIL: " + what);
        }

        private static int Main(string[] args)
        {
            if (args.Length < 4) {
                Console.Error.WriteLine("usage: CorlibCheck <mscorlib.dll> <icall-table.txt> <wellknown.txt> <LAYOUTS.md> [<assembly> [<fields.txt>]]...");
                return 2;
            }
            using (var stream = File.OpenRead(args[0]))
            using (var pe = new PEReader(stream)) {
                md = pe.GetMetadataReader();
                text = new TypeText(md);
                foreach (TypeDefinitionHandle h in md.TypeDefinitions)
                    types[text.Name(h)] = h;
                int checks = 0;
                checks += CheckIdentity();
                checks += CheckWellKnown(args[2]);
                checks += CheckInternalCalls(args[1]);
                layoutsPath = args[3];
                checks += CheckLayouts(args[3], false);
                checks += CheckMembersByName();
                checks += CheckContract();
                for (int i = 4; i < args.Length; i++) {
                    if (args[i].EndsWith(".h", StringComparison.Ordinal)) {
                        checks += CheckOpCodes(pe, args[i]);
                        continue;
                    }
                    string fields = null;
                    if (i + 1 < args.Length && args[i + 1].EndsWith(".txt", StringComparison.Ordinal))
                        fields = args[i + 1];
                    checks += CheckOtherAssembly(args[i], args[1], fields);
                    if (fields != null)
                        i++;
                }
                Console.WriteLine("corlib check: " + checks + " checks, " + failures + " failures");
            }
            return failures == 0 ? 0 : 1;
        }

        private static int CheckIdentity()
        {
            AssemblyDefinition a = md.GetAssemblyDefinition();
            if (md.GetString(a.Name) != "mscorlib")
                Fail("assembly name is " + md.GetString(a.Name) + ", expected mscorlib");
            if (a.Version != new Version(2, 0, 0, 0))
                Fail("assembly version is " + a.Version + ", expected 2.0.0.0");
            if (md.MetadataVersion != "v2.0.50727")
                Fail("metadata version is " + md.MetadataVersion + ", expected v2.0.50727");
            if (md.AssemblyReferences.Count != 0)
                Fail("the core library references other assemblies");
            return 4;
        }

        private static IEnumerable<string> DataLines(string path)
        {
            foreach (string raw in File.ReadAllLines(path)) {
                string line = raw.Trim();
                if (line.Length != 0 && !line.StartsWith("#"))
                    yield return line;
            }
        }

        private static int CheckWellKnown(string path)
        {
            int n = 0;
            foreach (string name in DataLines(path)) {
                n++;
                if (!types.ContainsKey(name))
                    Fail("well-known class " + name + " is missing");
            }
            return n;
        }

        // Class part of an internal-call key, as the runtime builds it: only the immediately
        // enclosing class of a nested class is written.
        private static string KeyClass(TypeDefinitionHandle h)
        {
            TypeDefinition td = md.GetTypeDefinition(h);
            TypeDefinitionHandle outer = td.GetDeclaringType();
            string own = Plain(h);
            return outer.IsNil ? own : Plain(outer) + "/" + own;
        }

        private static string Plain(TypeDefinitionHandle h)
        {
            TypeDefinition td = md.GetTypeDefinition(h);
            string ns = md.GetString(td.Namespace);
            string name = md.GetString(td.Name);
            return ns.Length == 0 ? name : ns + "." + name;
        }

        private static string ParamDesc(TypeDefinitionHandle type, MethodDefinitionHandle mh)
        {
            MethodDefinition m = md.GetMethodDefinition(mh);
            MethodSignature<string> sig = m.DecodeSignature(text, GenericNames.For(md, type, mh));
            return string.Join(",", sig.ParameterTypes);
        }

        private static int CheckInternalCalls(string path)
        {
            // The key is the first word of a line; the function name and the pending or runtime
            // mark that may follow matter to the runtime's table, not to the library.
            var keys = new HashSet<string>(DataLines(path).Select(l => l.Split(new[] { ' ', '\t' }, 2)[0]),
                                           StringComparer.Ordinal);
            int n = 0;
            foreach (TypeDefinitionHandle th in md.TypeDefinitions) {
                foreach (MethodDefinitionHandle mh in md.GetTypeDefinition(th).GetMethods()) {
                    MethodDefinition m = md.GetMethodDefinition(mh);
                    bool icall = (m.ImplAttributes & MethodImplAttributes.InternalCall) != 0;
                    string name = md.GetString(m.Name);
                    string key = KeyClass(th) + "::" + name;
                    string full = key + "(" + ParamDesc(th, mh) + ")";
                    if (!icall) {
                        if (m.RelativeVirtualAddress == 0
                            && (m.Attributes & (MethodAttributes.Abstract | MethodAttributes.PinvokeImpl)) == 0
                            && (m.ImplAttributes & MethodImplAttributes.Runtime) == 0)
                            Fail("method without body that is not an internal call: " + full);
                        continue;
                    }
                    n++;
                    if (!keys.Contains(key) && !keys.Contains(full))
                        Fail("internal call not in the runtime's table: " + full);
                }
            }
            return n;
        }

        private static int CheckOtherAssembly(string path, string list, string fields)
        {
            MetadataReader core = md;
            TypeText coreText = text;
            var coreTypes = new Dictionary<string, TypeDefinitionHandle>(types);
            try {
                using (var stream = File.OpenRead(path))
                using (var pe = new PEReader(stream)) {
                    md = pe.GetMetadataReader();
                    text = new TypeText(md);
                    types.Clear();
                    foreach (TypeDefinitionHandle h in md.TypeDefinitions)
                        types[text.Name(h)] = h;
                    int n = CheckLibraryIdentity(Path.GetFileNameWithoutExtension(path));
                    n += CheckInternalCalls(list);
                    if (fields != null)
                        n += CheckFieldsByName(fields);
                    if (Path.GetFileNameWithoutExtension(path) == "System")
                        n += CheckLayouts(layoutsPath, true);
                    return n;
                }
            } finally {
                md = core;
                text = coreText;
                types.Clear();
                foreach (var t in coreTypes)
                    types[t.Key] = t.Value;
            }
        }

        private static int CheckLibraryIdentity(string expectedName)
        {
            AssemblyDefinition a = md.GetAssemblyDefinition();
            string name = md.GetString(a.Name);
            if (name != expectedName)
                Fail("assembly name is " + name + ", expected " + expectedName);
            if (a.Version != new Version(2, 0, 0, 0))
                Fail(name + ": assembly version is " + a.Version + ", expected 2.0.0.0");
            if (md.MetadataVersion != "v2.0.50727")
                Fail(name + ": metadata version is " + md.MetadataVersion + ", expected v2.0.50727");
            string[] refs = md.AssemblyReferences.Select(r => md.GetString(md.GetAssemblyReference(r).Name)).ToArray();
            if (!refs.SequenceEqual(new[] { "mscorlib" }))
                Fail(name + " references " + string.Join(", ", refs) + ", expected only mscorlib");
            return 4;
        }

        // Lines "<class> <field> <type> [static]": the class declares the field with that type,
        // static or not as written. Types are written as in internal-call keys.
        private static int CheckFieldsByName(string path)
        {
            int n = 0;
            foreach (string line in DataLines(path)) {
                n++;
                string[] w = line.Split(new[] { ' ', '\t' }, StringSplitOptions.RemoveEmptyEntries);
                if (w.Length < 3 || w.Length > 4 || (w.Length == 4 && w[3] != "static")) {
                    Fail(path + ": malformed line: " + line);
                    continue;
                }
                bool wantStatic = w.Length == 4;
                TypeDefinitionHandle h;
                if (!types.TryGetValue(w[0], out h)) {
                    Fail("class " + w[0] + " is missing (its field " + w[1] + " is looked up by name)");
                    continue;
                }
                bool found = false;
                foreach (FieldDefinitionHandle fh in md.GetTypeDefinition(h).GetFields()) {
                    FieldDefinition f = md.GetFieldDefinition(fh);
                    if (md.GetString(f.Name) != w[1])
                        continue;
                    found = true;
                    bool isStatic = (f.Attributes & FieldAttributes.Static) != 0;
                    string type = f.DecodeSignature(text, GenericNames.For(md, h, default(MethodDefinitionHandle)));
                    if (isStatic != wantStatic || type != w[2])
                        Fail(w[0] + "." + w[1] + " is " + (isStatic ? "static " : "") + type + ", expected "
                             + (wantStatic ? "static " : "") + w[2]);
                }
                if (!found)
                    Fail(w[0] + " has no field " + w[1]);
            }
            return n;
        }

        // Size and alignment of a field type on i386.
        private static void SizeOf(string type, out int size, out int align)
        {
            switch (type) {
            case "bool": case "byte": case "sbyte": size = align = 1; return;
            case "char": case "int16": case "uint16": size = align = 2; return;
            case "long": case "ulong": case "double": size = 8; align = 4; return;
            case "int": case "uint": case "single": case "intptr": case "uintptr": size = align = 4; return;
            }
            if (type.EndsWith("*") || type.EndsWith("&") || type.EndsWith("]") || type == "string" || type == "object") {
                size = align = 4;
                return;
            }
            TypeDefinitionHandle h;
            if (types.TryGetValue(type, out h) && IsValueType(h)) {
                if (IsEnum(h)) {
                    SizeOf(EnumUnderlying(h), out size, out align);
                    return;
                }
                int end = 0;
                align = 1;
                foreach (var f in InstanceFields(h)) {
                    int fs, fa;
                    SizeOf(f.Type, out fs, out fa);
                    end = (end + fa - 1) / fa * fa + fs;
                    align = Math.Max(align, fa);
                }
                size = (end + align - 1) / align * align;
                return;
            }
            size = align = 4; // a reference type
        }

        private static string BaseName(TypeDefinitionHandle h)
        {
            EntityHandle b = md.GetTypeDefinition(h).BaseType;
            if (b.IsNil)
                return null;
            if (b.Kind == HandleKind.TypeDefinition)
                return text.Name((TypeDefinitionHandle)b);
            if (b.Kind == HandleKind.TypeReference)
                return text.Name((TypeReferenceHandle)b);
            return "?";
        }

        private static bool IsValueType(TypeDefinitionHandle h)
        {
            string b = BaseName(h);
            return (b == "System.ValueType" && text.Name(h) != "System.Enum") || b == "System.Enum";
        }

        private static bool IsEnum(TypeDefinitionHandle h)
        {
            return BaseName(h) == "System.Enum";
        }

        private static string EnumUnderlying(TypeDefinitionHandle h)
        {
            foreach (var f in InstanceFields(h))
                return f.Type;
            return "int";
        }

        private struct FieldText
        {
            public string Name;
            public string Type;
        }

        private static List<FieldText> InstanceFields(TypeDefinitionHandle h)
        {
            var list = new List<FieldText>();
            foreach (FieldDefinitionHandle fh in md.GetTypeDefinition(h).GetFields()) {
                FieldDefinition f = md.GetFieldDefinition(fh);
                if ((f.Attributes & FieldAttributes.Static) != 0)
                    continue;
                list.Add(new FieldText {
                    Name = md.GetString(f.Name),
                    Type = f.DecodeSignature(text, GenericNames.For(md, h, default(MethodDefinitionHandle))),
                });
            }
            return list;
        }

        private static bool IsSequential(TypeDefinitionHandle h)
        {
            TypeAttributes layout = md.GetTypeDefinition(h).Attributes & TypeAttributes.LayoutMask;
            return layout == TypeAttributes.SequentialLayout || layout == TypeAttributes.ExplicitLayout;
        }

        // Offset just past the instance fields of a class (8 for Object), or 0 for a value type.
        private static int InstanceEnd(TypeDefinitionHandle h)
        {
            if (IsValueType(h))
                return LayoutFields(h, 0, null);
            string b = BaseName(h);
            int start = 8;
            if (b != null && types.ContainsKey(b))
                start = InstanceEnd(types[b]);
            return LayoutFields(h, start, null);
        }

        private static int LayoutFields(TypeDefinitionHandle h, int start, List<int> offsets)
        {
            int end = start;
            foreach (var f in InstanceFields(h)) {
                int fs, fa;
                SizeOf(f.Type, out fs, out fa);
                int off = (end + fa - 1) / fa * fa;
                if (offsets != null)
                    offsets.Add(off);
                end = off + fs;
            }
            return end;
        }

        private static string layoutsPath;

        // The sections of LAYOUTS.md whose heading names "(System.dll)" describe classes of
        // System.dll and are checked against it; the others against the core library.
        private static int CheckLayouts(string path, bool systemSections)
        {
            bool inSystem = false;
            var header = new Regex(@"^### (\S+)(?: \((\d+) bytes\))?\s*$");
            var row = new Regex(@"^\|\s*(\d+)\s*\|\s*([^|\s]+)\s*\|\s*([^|]+?)\s*\|\s*$");
            string current = null;
            int expectedSize = -1;
            var rows = new List<Tuple<int, string, string>>();
            int n = 0;
            Action flush = () => {
                if (current == null)
                    return;
                n++;
                CheckLayout(current, expectedSize, rows);
                rows.Clear();
            };
            foreach (string line in File.ReadAllLines(path)) {
                Match m = header.Match(line);
                if (m.Success) {
                    flush();
                    current = inSystem == systemSections ? m.Groups[1].Value : null;
                    expectedSize = m.Groups[2].Success ? int.Parse(m.Groups[2].Value) : -1;
                    continue;
                }
                if (line.StartsWith("## ")) {
                    flush();
                    current = null;
                    inSystem = line.Contains("(System.dll)");
                    continue;
                }
                m = row.Match(line);
                if (m.Success && current != null)
                    rows.Add(Tuple.Create(int.Parse(m.Groups[1].Value), m.Groups[2].Value, m.Groups[3].Value));
            }
            flush();
            if (!systemSections && n < 30)
                Fail("LAYOUTS.md describes only " + n + " classes");
            return n;
        }

        private static void CheckLayout(string name, int expectedSize, List<Tuple<int, string, string>> rows)
        {
            TypeDefinitionHandle h;
            if (!types.TryGetValue(name, out h)) {
                Fail("layout of a missing class " + name);
                return;
            }
            bool valueType = IsValueType(h);
            if (!IsSequential(h))
                Fail(name + " is not sequential");
            for (string b = BaseName(h); b != null && types.ContainsKey(b); b = BaseName(types[b])) {
                if (!IsSequential(types[b]) && InstanceFields(types[b]).Count != 0)
                    Fail(name + ": base class " + b + " has fields but is not sequential");
            }
            List<FieldText> fields = InstanceFields(h);
            var offsets = new List<int>();
            int start = 0;
            if (!valueType) {
                string b = BaseName(h);
                start = b != null && types.ContainsKey(b) ? InstanceEnd(types[b]) : 8;
            }
            int end = LayoutFields(h, start, offsets);
            if (fields.Count != rows.Count)
                Fail(name + " has " + fields.Count + " instance fields, LAYOUTS.md lists " + rows.Count);
            for (int i = 0; i < Math.Min(fields.Count, rows.Count); i++) {
                if (fields[i].Name != rows[i].Item2 || fields[i].Type != rows[i].Item3)
                    Fail(name + " field " + i + " is " + fields[i].Name + " " + fields[i].Type + ", expected "
                         + rows[i].Item2 + " " + rows[i].Item3);
                else if (offsets[i] != rows[i].Item1)
                    Fail(name + "." + fields[i].Name + " lies at " + offsets[i] + ", expected " + rows[i].Item1);
            }
            if (expectedSize >= 0) {
                int size, align;
                if (valueType)
                    SizeOf(name, out size, out align);
                else
                    size = (end + 3) / 4 * 4;
                if (size != expectedSize)
                    Fail(name + " is " + size + " bytes, expected " + expectedSize);
            }
        }

        // ---- Members the runtime looks up by name ----

        private static IEnumerable<MethodDefinitionHandle> Methods(string type, string name)
        {
            TypeDefinitionHandle h;
            if (!types.TryGetValue(type, out h))
                yield break;
            foreach (MethodDefinitionHandle mh in md.GetTypeDefinition(h).GetMethods()) {
                if (md.GetString(md.GetMethodDefinition(mh).Name) == name)
                    yield return mh;
            }
        }

        private static MethodSignature<string> Sig(string type, MethodDefinitionHandle mh)
        {
            return md.GetMethodDefinition(mh).DecodeSignature(text, GenericNames.For(md, types[type], mh));
        }

        private static bool HasMethod(string type, string name, bool isStatic, string ret, params string[] parms)
        {
            foreach (MethodDefinitionHandle mh in Methods(type, name)) {
                MethodDefinition m = md.GetMethodDefinition(mh);
                MethodSignature<string> sig = Sig(type, mh);
                if (((m.Attributes & MethodAttributes.Static) != 0) == isStatic && (ret == null || sig.ReturnType == ret)
                    && sig.ParameterTypes.SequenceEqual(parms))
                    return true;
            }
            return false;
        }

        private static void Expect(bool ok, string what)
        {
            if (!ok)
                Fail(what);
        }

        private static int CheckMembersByName()
        {
            int n = 0;
            // Object's virtual methods take the first four vtable slots in this order.
            TypeDefinitionHandle obj = types["System.Object"];
            string[] virtuals = md.GetTypeDefinition(obj).GetMethods()
                .Select(mh => md.GetMethodDefinition(mh))
                .Where(m => (m.Attributes & MethodAttributes.Virtual) != 0)
                .Select(m => md.GetString(m.Name)).ToArray();
            n++;
            Expect(virtuals.SequenceEqual(new[] { "Equals", "Finalize", "GetHashCode", "ToString" }),
                   "System.Object virtual methods are " + string.Join(",", virtuals));

            n++;
            Expect(InstanceFields(types["System.Array"]).Count == 0, "System.Array has instance fields");
            n++;
            Expect(InstanceFields(types["System.Enum"]).Count == 0, "System.Enum has instance fields");

            // Each primitive has exactly one instance field, of its own type.
            var primitives = new Dictionary<string, string> {
                { "System.Boolean", "bool" }, { "System.Char", "char" }, { "System.SByte", "sbyte" },
                { "System.Byte", "byte" }, { "System.Int16", "int16" }, { "System.UInt16", "uint16" },
                { "System.Int32", "int" }, { "System.UInt32", "uint" }, { "System.Int64", "long" },
                { "System.UInt64", "ulong" }, { "System.Single", "single" }, { "System.Double", "double" },
                { "System.IntPtr", "void*" }, { "System.UIntPtr", "void*" },
            };
            foreach (var p in primitives) {
                n++;
                List<FieldText> f = InstanceFields(types[p.Key]);
                Expect(f.Count == 1 && f[0].Type == p.Value, p.Key + " must have one instance field of type " + p.Value);
            }

            // The core library version constant.
            n++;
            bool versionOk = false;
            foreach (FieldDefinitionHandle fh in md.GetTypeDefinition(types["System.Environment"]).GetFields()) {
                FieldDefinition f = md.GetFieldDefinition(fh);
                if (md.GetString(f.Name) != "orva_corlib_version")
                    continue;
                ConstantHandle c = f.GetDefaultValue();
                versionOk = (f.Attributes & FieldAttributes.Static) != 0 && !c.IsNil
                    && md.GetConstant(c).TypeCode == ConstantTypeCode.Int32
                    && md.GetBlobReader(md.GetConstant(c).Value).ReadInt32() == 111;
            }
            Expect(versionOk, "System.Environment.orva_corlib_version must be a static Int32 constant 111");

            // String helpers for block copies and the CreateString method of each constructor.
            n += 3;
            Expect(HasMethod("System.String", "memcpy", true, "void", "byte*", "byte*", "int"), "String.memcpy(byte*,byte*,int)");
            Expect(HasMethod("System.String", "memset", true, "void", "byte*", "int", "int"), "String.memset(byte*,int,int)");
            Expect(HasMethod("System.String", "bzero_aligned_1", true, "void", "byte*", "int"), "String.bzero_aligned_1(byte*,int)");
            int ctors = 0;
            foreach (MethodDefinitionHandle mh in Methods("System.String", ".ctor")) {
                n++;
                ctors++;
                MethodDefinition m = md.GetMethodDefinition(mh);
                string[] parms = Sig("System.String", mh).ParameterTypes.ToArray();
                Expect((m.ImplAttributes & MethodImplAttributes.InternalCall) != 0,
                       "String constructor (" + string.Join(",", parms) + ") is not an internal call");
                bool found = false;
                foreach (MethodDefinitionHandle ch in Methods("System.String", "CreateString")) {
                    MethodDefinition c = md.GetMethodDefinition(ch);
                    MethodSignature<string> cs = Sig("System.String", ch);
                    if ((c.Attributes & MethodAttributes.Static) == 0 && cs.ReturnType == "string" && cs.ParameterTypes.SequenceEqual(parms)
                        && (c.ImplAttributes & MethodImplAttributes.InternalCall) == 0)
                        found = true;
                }
                Expect(found, "no instance CreateString(" + string.Join(",", parms) + ") returning string");
            }
            n++;
            Expect(ctors == 8, "String has " + ctors + " constructors, expected 8");

            // Exceptions the runtime constructs, with the constructors it calls.
            var plain = new[] {
                "System.DivideByZeroException", "System.Security.SecurityException", "System.ArithmeticException",
                "System.OverflowException", "System.NullReferenceException", "System.ExecutionEngineException",
                "System.Runtime.Serialization.SerializationException", "System.InvalidCastException",
                "System.InvalidOperationException", "System.IndexOutOfRangeException", "System.ArrayTypeMismatchException",
                "System.NotImplementedException", "System.NotSupportedException", "System.ArgumentNullException",
                "System.ArgumentException", "System.ArgumentOutOfRangeException", "System.Threading.ThreadStateException",
                "System.IO.IOException", "System.Threading.SynchronizationLockException", "System.CannotUnloadAppDomainException",
                "System.AppDomainUnloadedException", "System.BadImageFormatException", "System.StackOverflowException",
                "System.OutOfMemoryException", "System.FieldAccessException", "System.MethodAccessException",
                "System.Threading.ThreadAbortException", "System.Threading.ThreadInterruptedException",
                "System.Runtime.CompilerServices.RuntimeWrappedException", "System.TypeLoadException",
                "System.MissingMethodException", "System.MissingFieldException", "System.IO.FileNotFoundException",
            };
            foreach (string e in plain) {
                n++;
                Expect(HasMethod(e, ".ctor", false, "void"), e + " needs a parameterless constructor");
            }
            var oneString = new[] {
                "System.OutOfMemoryException", "System.NullReferenceException", "System.StackOverflowException",
                "System.TypeLoadException", "System.MissingMethodException", "System.MissingFieldException",
                "System.IO.FileNotFoundException", "System.BadImageFormatException", "System.ArgumentException",
            };
            foreach (string e in oneString) {
                n++;
                Expect(HasMethod(e, ".ctor", false, "void", "string"), e + " needs a constructor (string)");
            }
            var twoStrings = new[] {
                "System.TypeLoadException", "System.MissingMethodException", "System.MissingFieldException",
                "System.IO.FileNotFoundException", "System.BadImageFormatException",
            };
            foreach (string e in twoStrings) {
                n++;
                Expect(HasMethod(e, ".ctor", false, "void", "string", "string"), e + " needs a constructor (string, string)");
            }
            n += 2;
            Expect(HasMethod("System.TypeInitializationException", ".ctor", false, "void", "string", "System.Exception"),
                   "TypeInitializationException(string, Exception)");
            Expect(HasMethod("System.Reflection.ReflectionTypeLoadException", ".ctor", false, "void", "System.Type[]", "System.Exception[]"),
                   "ReflectionTypeLoadException(Type[], Exception[])");

            n += 6;
            Expect(HasMethod("System.UnhandledExceptionEventArgs", ".ctor", false, "void", "object", "bool"),
                   "UnhandledExceptionEventArgs(object, bool)");
            Expect(HasMethod("System.AppDomain", "DoAssemblyLoad", false, "void", "System.Reflection.Assembly"), "AppDomain.DoAssemblyLoad(Assembly)");
            Expect(HasMethod("System.AppDomain", "DoAssemblyResolve", false, "System.Reflection.Assembly", "string", "bool"),
                   "AppDomain.DoAssemblyResolve(string, bool)");
            Expect(HasMethod("System.AppDomain", "DoTypeResolve", false, "System.Reflection.Assembly", "object"), "AppDomain.DoTypeResolve(object)");
            Expect(HasMethod("System.AppDomain", "DoDomainUnload", false, "void"), "AppDomain.DoDomainUnload()");
            Expect(HasMethod("System.Threading.Monitor", "Enter", true, "void", "object", "bool&"), "Monitor.Enter(object, ref bool)");

            // Thread-static fields of Thread.
            foreach (var tf in new[] { Tuple.Create("current_thread", "System.Threading.Thread"), Tuple.Create("_ec", "System.Threading.ExecutionContext") }) {
                n++;
                bool ok = false;
                foreach (FieldDefinitionHandle fh in md.GetTypeDefinition(types["System.Threading.Thread"]).GetFields()) {
                    FieldDefinition f = md.GetFieldDefinition(fh);
                    if (md.GetString(f.Name) != tf.Item1)
                        continue;
                    bool threadStatic = f.GetCustomAttributes().Any(ca => AttributeName(md.GetCustomAttribute(ca)) == "System.ThreadStaticAttribute");
                    ok = (f.Attributes & FieldAttributes.Static) != 0 && threadStatic
                        && f.DecodeSignature(text, GenericNames.None) == tf.Item2;
                }
                Expect(ok, "Thread." + tf.Item1 + " must be a thread-static " + tf.Item2);
            }

            // InternalThread: the runtime checks the offset of the last entry of its field array.
            n++;
            Expect(md.GetTypeDefinition(types["System.Threading.InternalThread"]).GetFields()
                   .All(fh => (md.GetFieldDefinition(fh).Attributes & FieldAttributes.Static) == 0),
                   "InternalThread must not declare static fields");
            return n;
        }

        // ---- The members the runtime and the JIT call by name, with their signatures ----

        private enum K { Static, Instance, PublicField, Class }

        private struct Member
        {
            public string Type, Name;
            public K Kind;
            public string Ret;       // a field's type for PublicField; null: any return type
            public string[] Params;

            public Member(string type, string name, K kind, string ret, params string[] parms)
            {
                Type = type;
                Name = name;
                Kind = kind;
                Ret = ret;
                Params = parms;
            }
        }

        private static bool HasPublicField(string type, string name, string fieldType)
        {
            TypeDefinitionHandle h;
            if (!types.TryGetValue(type, out h))
                return false;
            foreach (FieldDefinitionHandle fh in md.GetTypeDefinition(h).GetFields()) {
                FieldDefinition f = md.GetFieldDefinition(fh);
                if (md.GetString(f.Name) == name && (f.Attributes & FieldAttributes.FieldAccessMask) == FieldAttributes.Public
                    && (f.Attributes & FieldAttributes.Static) == 0
                    && f.DecodeSignature(text, GenericNames.For(md, h, default(MethodDefinitionHandle))) == fieldType)
                    return true;
            }
            return false;
        }

        // ---- The opcodes of System.Reflection.Emit against the runtime's opcode table ----

        // The rows of the table that name a real opcode: number, mnemonic, operand kind. Numbers
        // above 292 are the runtime's own wrapper opcodes; "unused" rows and "no." have no
        // OpCodes field.
        private static List<Tuple<int, string, string>> OpcodeTable(string path)
        {
            var rows = new List<Tuple<int, string, string>>();
            var row = new Regex(@"^ORVA_OPDEF \((\w+), ""([^""]+)"", (\w+), (\w+)\)");
            int number = 0;
            foreach (string line in File.ReadAllLines(path)) {
                Match m = row.Match(line);
                if (!m.Success)
                    continue;
                int n = number++;
                string name = m.Groups[2].Value;
                if (n > 292 || name.StartsWith("unused", StringComparison.Ordinal) || name == "no.")
                    continue;
                int value = n < 256 ? n : 0xFE00 | (n - 256);
                rows.Add(Tuple.Create(value, name, m.Groups[3].Value));
            }
            return rows;
        }

        private static readonly Dictionary<string, string> OperandKinds = new Dictionary<string, string> {
            { "ORVA_INLINE_BRTARGET", "InlineBrTarget" }, { "ORVA_INLINE_FIELD", "InlineField" },
            { "ORVA_INLINE_I", "InlineI" }, { "ORVA_INLINE_I8", "InlineI8" }, { "ORVA_INLINE_METHOD", "InlineMethod" },
            { "ORVA_INLINE_NONE", "InlineNone" }, { "ORVA_INLINE_R", "InlineR" }, { "ORVA_INLINE_SIG", "InlineSig" },
            { "ORVA_INLINE_STRING", "InlineString" }, { "ORVA_INLINE_SWITCH", "InlineSwitch" },
            { "ORVA_INLINE_TOK", "InlineTok" }, { "ORVA_INLINE_TYPE", "InlineType" }, { "ORVA_INLINE_VAR", "InlineVar" },
            { "ORVA_SHORT_INLINE_BRTARGET", "ShortInlineBrTarget" }, { "ORVA_SHORT_INLINE_I", "ShortInlineI" },
            { "ORVA_SHORT_INLINE_R", "ShortInlineR" }, { "ORVA_SHORT_INLINE_VAR", "ShortInlineVar" },
        };

        // The library's opcodes as its static constructor builds them: each field is stored from
        // `new OpCode(name, value, size, operand kind, ...)` with constant arguments. Returns
        // field -> (name, value, operand kind number).
        private static Dictionary<string, Tuple<string, int, int>> LibraryOpcodes(PEReader pe)
        {
            var res = new Dictionary<string, Tuple<string, int, int>>();
            TypeDefinitionHandle h;
            if (!types.TryGetValue("System.Reflection.Emit.OpCodes", out h)) {
                Fail("class System.Reflection.Emit.OpCodes is missing");
                return res;
            }
            foreach (MethodDefinitionHandle mh in md.GetTypeDefinition(h).GetMethods()) {
                MethodDefinition m = md.GetMethodDefinition(mh);
                if (md.GetString(m.Name) != ".cctor")
                    continue;
                BlobReader il = pe.GetMethodBody(m.RelativeVirtualAddress).GetILReader();
                var ints = new List<int>();
                string str = null;
                while (il.RemainingBytes > 0) {
                    int op = il.ReadByte();
                    if (op >= 0x15 && op <= 0x1E) {
                        ints.Add(op - 0x16);
                    } else if (op == 0x1F) {
                        ints.Add(il.ReadSByte());
                    } else if (op == 0x20) {
                        ints.Add(il.ReadInt32());
                    } else if (op == 0x72) {
                        str = md.GetUserString(MetadataTokens.UserStringHandle(il.ReadInt32() & 0xFFFFFF));
                        ints.Clear();
                    } else if (op == 0x73) {
                        il.ReadInt32();
                    } else if (op == 0x80) {
                        var f = md.GetFieldDefinition(MetadataTokens.FieldDefinitionHandle(il.ReadInt32() & 0xFFFFFF));
                        if (str != null && ints.Count >= 3)
                            res[md.GetString(f.Name)] = Tuple.Create(str, ints[0] & 0xFFFF, ints[2]);
                        str = null;
                        ints.Clear();
                    } else if (op == 0x2A) {
                        break;
                    } else {
                        Fail("OpCodes..cctor: unexpected IL byte 0x" + op.ToString("X2"));
                        break;
                    }
                }
            }
            return res;
        }

        private static int CheckOpCodes(PEReader pe, string tablePath)
        {
            var lib = LibraryOpcodes(pe);
            var byValue = new Dictionary<int, Tuple<string, int, int>>();
            foreach (var e in lib.Values)
                byValue[e.Item2] = e;
            var rows = OpcodeTable(tablePath);
            var kinds = Enum.GetNames(typeof(System.Reflection.Emit.OperandType));
            int n = 0;
            foreach (var r in rows) {
                n++;
                Tuple<string, int, int> op;
                if (!byValue.TryGetValue(r.Item1, out op)) {
                    Fail("opcode 0x" + r.Item1.ToString("X4") + " " + r.Item2 + " has no OpCodes field");
                    continue;
                }
                if (op.Item1 != r.Item2)
                    Fail("opcode 0x" + r.Item1.ToString("X4") + " is named " + op.Item1 + ", the table says " + r.Item2);
                string kind = Enum.GetName(typeof(System.Reflection.Emit.OperandType), op.Item3);
                if (kind != OperandKinds[r.Item3])
                    Fail("opcode " + r.Item2 + " has operand kind " + kind + ", the table says " + OperandKinds[r.Item3]);
            }
            if (lib.Count != rows.Count)
                Fail("OpCodes has " + lib.Count + " opcodes, the runtime's table " + rows.Count);
            if (rows.Count < 200)
                Fail("the opcode table gave only " + rows.Count + " opcodes");
            return n;
        }

        private static int CheckContract()
        {
            const string M = "System.Runtime.InteropServices.Marshal";
            const string UFP = "System.Runtime.InteropServices.UnmanagedFunctionPointerAttribute";
            var table = new[] {
                // Boxing of nullable values.
                new Member("System.Nullable`1", "Box", K.Static, "object", "System.Nullable`1<T>"),
                new Member("System.Nullable`1", "Unbox", K.Static, "System.Nullable`1<T>", "object"),
                // `new T()`, iterators and `volatile`.
                new Member("System.Activator", "CreateInstanceInternal", K.Static, "object", "System.Type"),
                new Member("System.Activator", "CreateInstance", K.Static, "T"),
                new Member("System.Environment", "get_CurrentManagedThreadId", K.Static, "int"),
                new Member("System.Runtime.CompilerServices.IsVolatile", null, K.Class, null),
                // Pointer fields and results read as objects.
                new Member("System.Reflection.Pointer", "Box", K.Static, "object", "void*", "System.Type"),
                // Math the JIT turns into instructions.
                new Member("System.Math", "Sin", K.Static, "double", "double"),
                new Member("System.Math", "Cos", K.Static, "double", "double"),
                new Member("System.Math", "Tan", K.Static, "double", "double"),
                new Member("System.Math", "Atan", K.Static, "double", "double"),
                new Member("System.Math", "Sqrt", K.Static, "double", "double"),
                new Member("System.Math", "Abs", K.Static, "double", "double"),
                new Member("System.Math", "Round", K.Static, "double", "double"),
                new Member("System.Math", "Min", K.Static, "int", "int", "int"),
                new Member("System.Math", "Max", K.Static, "int", "int", "int"),
                // Locks.
                new Member("System.Threading.Monitor", "Enter", K.Static, "void", "object", "bool&"),
                new Member("System.Threading.Monitor", "Exit", K.Static, "void", "object"),
                // Safe handles: counted around native calls.
                new Member("System.Runtime.InteropServices.SafeHandle", "DangerousAddRef", K.Instance, "void", "bool&"),
                new Member("System.Runtime.InteropServices.SafeHandle", "DangerousRelease", K.Instance, "void"),
                new Member("System.Runtime.InteropServices.SafeHandle", "ReleaseHandle", K.Instance, "bool"),
                new Member("System.Runtime.InteropServices.SafeHandle", "get_IsInvalid", K.Instance, "bool"),
                // Delegate attributes decoded without running managed code.
                new Member(UFP, "CharSet", K.PublicField, "System.Runtime.InteropServices.CharSet"),
                new Member(UFP, "SetLastError", K.PublicField, "bool"),
                new Member(UFP, "BestFitMapping", K.PublicField, "bool"),
                new Member(UFP, "ThrowOnUnmappableChar", K.PublicField, "bool"),
                new Member(UFP, ".ctor", K.Instance, "void", "System.Runtime.InteropServices.CallingConvention"),
                new Member("System.Runtime.CompilerServices.CallConvCdecl", null, K.Class, null),
                new Member("System.Runtime.CompilerServices.CallConvStdcall", null, K.Class, null),
                new Member("System.Runtime.CompilerServices.CallConvThiscall", null, K.Class, null),
                new Member("System.Runtime.CompilerServices.CallConvFastcall", null, K.Class, null),
                new Member("System.Runtime.InteropServices.ICustomMarshaler", "MarshalNativeToManaged", K.Instance, "object", "intptr"),
                new Member("System.Runtime.InteropServices.ICustomMarshaler", "MarshalManagedToNative", K.Instance, "intptr", "object"),
                new Member("System.Runtime.InteropServices.ICustomMarshaler", "CleanUpNativeData", K.Instance, "void", "intptr"),
                new Member("System.Runtime.InteropServices.ICustomMarshaler", "CleanUpManagedData", K.Instance, "void", "object"),
                // Marshal's internal calls, with the parameter types the native side reads.
                new Member(M, "AllocHGlobal", K.Static, "intptr", "intptr"),
                new Member(M, "AllocCoTaskMem", K.Static, "intptr", "int"),
                new Member(M, "ReAllocHGlobal", K.Static, "intptr", "intptr", "intptr"),
                new Member(M, "ReAllocCoTaskMem", K.Static, "intptr", "intptr", "int"),
                new Member(M, "FreeHGlobal", K.Static, "void", "intptr"),
                new Member(M, "FreeCoTaskMem", K.Static, "void", "intptr"),
                new Member(M, "FreeBSTR", K.Static, "void", "intptr"),
                new Member(M, "StringToBSTR", K.Static, "intptr", "string"),
                new Member(M, "StringToHGlobalAnsi", K.Static, "intptr", "string"),
                new Member(M, "StringToHGlobalUni", K.Static, "intptr", "string"),
                new Member(M, "PtrToStringAnsi", K.Static, "string", "intptr"),
                new Member(M, "PtrToStringAnsi", K.Static, "string", "intptr", "int"),
                new Member(M, "PtrToStringUni", K.Static, "string", "intptr"),
                new Member(M, "PtrToStringUni", K.Static, "string", "intptr", "int"),
                new Member(M, "StructureToPtr", K.Static, "void", "object", "intptr", "bool"),
                new Member(M, "PtrToStructure", K.Static, "void", "intptr", "object"),
                new Member(M, "PtrToStructure", K.Static, "object", "intptr", "System.Type"),
                new Member(M, "DestroyStructure", K.Static, "void", "intptr", "System.Type"),
                new Member(M, "SizeOf", K.Static, "int", "System.Type"),
                new Member(M, "OffsetOf", K.Static, "intptr", "System.Type", "string"),
                new Member(M, "GetLastWin32Error", K.Static, "int"),
                new Member(M, "UnsafeAddrOfPinnedArrayElement", K.Static, "intptr", "System.Array", "int"),
                new Member(M, "GetDelegateForFunctionPointerInternal", K.Static, "System.Delegate", "intptr", "System.Type"),
                new Member(M, "GetFunctionPointerForDelegateInternal", K.Static, "intptr", "System.Delegate"),
                new Member(M, "Prelink", K.Static, "void", "System.Reflection.MethodInfo"),
                new Member(M, "PrelinkAll", K.Static, "void", "System.Type"),
                new Member(M, "copy_to_unmanaged", K.Static, "void", "System.Array", "int", "intptr", "int"),
                new Member(M, "copy_from_unmanaged", K.Static, "void", "intptr", "int", "System.Array", "int"),
            };
            foreach (Member m in table) {
                string what = m.Type + (m.Name == null ? "" : "." + m.Name)
                              + (m.Kind == K.Static || m.Kind == K.Instance ? "(" + string.Join(",", m.Params) + ")" : "");
                switch (m.Kind) {
                case K.Class:
                    Expect(types.ContainsKey(m.Type), "class " + m.Type + " is missing");
                    break;
                case K.PublicField:
                    Expect(HasPublicField(m.Type, m.Name, m.Ret), what + " must be a public instance field of type " + m.Ret);
                    break;
                default:
                    Expect(HasMethod(m.Type, m.Name, m.Kind == K.Static, m.Ret, m.Params),
                           (m.Kind == K.Static ? "static " : "instance ") + m.Ret + " " + what + " is missing");
                    break;
                }
            }
            // The runtime writes the native handle at the start of every safe handle.
            List<FieldText> sh = InstanceFields(types["System.Runtime.InteropServices.SafeHandle"]);
            Expect(sh.Count > 0 && sh[0].Name == "handle" && sh[0].Type == "intptr", "SafeHandle.handle must be its first field");
            var ufp = md.GetTypeDefinition(types[UFP]);
            Expect((ufp.Attributes & TypeAttributes.Sealed) != 0, UFP + " must be sealed");
            return table.Length + 2;
        }

        private static string AttributeName(CustomAttribute ca)
        {
            EntityHandle ctor = ca.Constructor;
            if (ctor.Kind == HandleKind.MethodDefinition) {
                MethodDefinition m = md.GetMethodDefinition((MethodDefinitionHandle)ctor);
                return text.Name(m.GetDeclaringType());
            }
            if (ctor.Kind == HandleKind.MemberReference) {
                MemberReference r = md.GetMemberReference((MemberReferenceHandle)ctor);
                if (r.Parent.Kind == HandleKind.TypeReference)
                    return text.Name((TypeReferenceHandle)r.Parent);
                if (r.Parent.Kind == HandleKind.TypeDefinition)
                    return text.Name((TypeDefinitionHandle)r.Parent);
            }
            return "?";
        }
    }
}
