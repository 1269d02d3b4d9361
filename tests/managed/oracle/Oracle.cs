// The metadata oracle: reads a test assembly (or module) with System.Reflection.Metadata on the
// SDK's runtime and writes what a correct metadata loader must find in it, as text that native
// tests compare against: PE and CLI headers, heap sizes, row counts, every row of the tables the
// loader decodes (names, tokens, flags, signatures decoded to text), method bodies (sizes,
// headers, locals, exception clauses and sections), constants, custom attributes, resources.
//
//   Oracle <assembly> <output.txt> [reference directory ...]
//   Oracle --unhex <input.hex> <output>     (turns a hex text file into bytes)
//
// Referenced assemblies are looked up by name next to the input and in the given directories;
// they are needed only to learn the underlying types of enumerations in attribute blobs.
using System;
using System.Collections.Generic;
using System.Collections.Immutable;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Reflection.PortableExecutable;
using System.Text;
using Orva.Tools;

namespace Orva.Oracle
{
    internal static class Program
    {
        private static int Main(string[] args)
        {
            if (args.Length == 3 && args[0] == "--unhex") {
                string hex = new string(File.ReadAllText(args[1]).Where(Uri.IsHexDigit).ToArray());
                File.WriteAllBytes(args[2], Convert.FromHexString(hex));
                return 0;
            }
            if (args.Length < 2) {
                Console.Error.WriteLine("usage: Oracle <assembly> <output.txt> [reference directory ...]");
                return 2;
            }
            var dirs = new List<string> { Path.GetDirectoryName(Path.GetFullPath(args[0])) };
            dirs.AddRange(args.Skip(2));
            string text;
            try {
                text = new Writer(args[0], dirs).Run();
            } catch (Exception e) {
                Console.Error.WriteLine("oracle: " + args[0] + ": " + e);
                return 1;
            }
            File.WriteAllText(args[1], text);
            return 0;
        }
    }

    internal sealed class Writer : ICustomAttributeTypeProvider<string>
    {
        private readonly string path;
        private readonly List<string> referenceDirs;
        private readonly StringBuilder o = new StringBuilder();
        private PEReader pe;
        private MetadataReader md;
        private TypeText text;
        // Enumerations known from this file and the referenced assemblies: name -> underlying type.
        private readonly Dictionary<string, PrimitiveTypeCode> enums = new Dictionary<string, PrimitiveTypeCode>();

        public Writer(string path, List<string> referenceDirs)
        {
            this.path = path;
            this.referenceDirs = referenceDirs;
        }

        private void Line(string s)
        {
            o.Append(s).Append('\n');
        }

        private static string Hex(int v)
        {
            return "0x" + v.ToString("x8");
        }

        private static string Hex(byte[] bytes)
        {
            return Convert.ToHexString(bytes).ToLowerInvariant();
        }

        private static string Tok(EntityHandle h)
        {
            return h.IsNil ? "-" : Hex(MetadataTokens.GetToken(h));
        }

        private static string Tok(Handle h)
        {
            return h.IsNil ? "-" : Hex(MetadataTokens.GetToken(h));
        }

        private static string Quote(string s)
        {
            if (s == null)
                return "null";
            var sb = new StringBuilder("\"");
            foreach (char c in s) {
                if (c == '"' || c == '\\')
                    sb.Append('\\').Append(c);
                else if (c < 0x20 || c > 0x7e)
                    sb.Append("\\u").Append(((int)c).ToString("x4"));
                else
                    sb.Append(c);
            }
            return sb.Append('"').ToString();
        }

        public string Run()
        {
            using (var stream = File.OpenRead(path))
            using (pe = new PEReader(stream)) {
                md = pe.GetMetadataReader();
                text = new TypeText(md);
                CollectEnums(md);
                LoadReferenceEnums();
                Line("# metadata oracle for " + Path.GetFileName(path));
                Headers();
                Tables();
                Module();
                Assembly();
                References();
                TypeDefinitions();
                MemberReferences();
                Specs();
                Files();
                Attributes();
                Security();
            }
            return o.ToString();
        }

        // ---- Headers, heaps and row counts ----

        private void Headers()
        {
            PEHeaders h = pe.PEHeaders;
            Line("pe: machine=" + Hex((int)h.CoffHeader.Machine) + " characteristics=" + Hex((int)h.CoffHeader.Characteristics)
                 + " magic=" + Hex((int)h.PEHeader.Magic) + " subsystem=" + (int)h.PEHeader.Subsystem
                 + " dll-characteristics=" + Hex((int)h.PEHeader.DllCharacteristics) + " sections=" + h.SectionHeaders.Length);
            DirectoryEntry res = h.PEHeader.ResourceTableDirectory;
            Line("win32-resources: rva=" + Hex(res.RelativeVirtualAddress) + " size=" + res.Size);
            CorHeader c = h.CorHeader;
            Line("cli: runtime=" + c.MajorRuntimeVersion + "." + c.MinorRuntimeVersion + " flags=" + Hex((int)c.Flags)
                 + " entrypoint=" + Hex(c.EntryPointTokenOrRelativeVirtualAddress)
                 + " resources-size=" + c.ResourcesDirectory.Size
                 + " strong-name-size=" + c.StrongNameSignatureDirectory.Size);
            Line("metadata: version=" + Quote(md.MetadataVersion) + " kind=" + md.MetadataKind);
            Line("heaps: strings=" + md.GetHeapSize(HeapIndex.String) + " us=" + md.GetHeapSize(HeapIndex.UserString)
                 + " blob=" + md.GetHeapSize(HeapIndex.Blob) + " guid=" + md.GetHeapSize(HeapIndex.Guid));
        }

        private void Tables()
        {
            var parts = new List<string>();
            foreach (TableIndex t in Enum.GetValues(typeof(TableIndex))) {
                int n = md.GetTableRowCount(t);
                if (n > 0)
                    parts.Add(t + "=" + n);
            }
            Line("rows: " + string.Join(" ", parts));
            for (UserStringHandle us = MetadataTokens.UserStringHandle(1); !us.IsNil; us = md.GetNextHandle(us))
                Line("userstring " + Hex(MetadataTokens.GetToken(us)) + " " + Quote(md.GetUserString(us)));
        }

        private void Module()
        {
            ModuleDefinition m = md.GetModuleDefinition();
            Line("module: name=" + Quote(md.GetString(m.Name)) + " generation=" + m.Generation);
        }

        private string AssemblyFlags(AssemblyFlags f)
        {
            return Hex((int)f);
        }

        private void Assembly()
        {
            if (!md.IsAssembly) {
                Line("assembly: none");
                return;
            }
            AssemblyDefinition a = md.GetAssemblyDefinition();
            Line("assembly: name=" + Quote(md.GetString(a.Name)) + " version=" + a.Version + " culture=" + Quote(md.GetString(a.Culture))
                 + " flags=" + AssemblyFlags(a.Flags) + " hash=" + Hex((int)a.HashAlgorithm)
                 + " publickey=" + Hex(md.GetBlobBytes(a.PublicKey)));
        }

        private string Scope(EntityHandle scope)
        {
            if (scope.IsNil)
                return "exported";
            switch (scope.Kind) {
            case HandleKind.AssemblyReference:
                return "[" + md.GetString(md.GetAssemblyReference((AssemblyReferenceHandle)scope).Name) + "]";
            case HandleKind.ModuleReference:
                return "[.module " + md.GetString(md.GetModuleReference((ModuleReferenceHandle)scope).Name) + "]";
            case HandleKind.ModuleDefinition:
                return "[.module]";
            case HandleKind.TypeReference:
                return "nested-in " + Tok(scope);
            }
            return Tok(scope);
        }

        private void References()
        {
            foreach (AssemblyReferenceHandle h in md.AssemblyReferences) {
                AssemblyReference r = md.GetAssemblyReference(h);
                Line("assemblyref " + Tok(h) + " name=" + Quote(md.GetString(r.Name)) + " version=" + r.Version
                     + " culture=" + Quote(md.GetString(r.Culture)) + " flags=" + AssemblyFlags(r.Flags)
                     + " key=" + Hex(md.GetBlobBytes(r.PublicKeyOrToken)) + " hash=" + Hex(md.GetBlobBytes(r.HashValue)));
            }
            for (int i = 1; i <= md.GetTableRowCount(TableIndex.ModuleRef); i++) {
                ModuleReferenceHandle h = MetadataTokens.ModuleReferenceHandle(i);
                Line("moduleref " + Tok(h) + " name=" + Quote(md.GetString(md.GetModuleReference(h).Name)));
            }
            foreach (TypeReferenceHandle h in md.TypeReferences) {
                TypeReference r = md.GetTypeReference(h);
                Line("typeref " + Tok(h) + " " + text.Name(h) + " scope=" + Scope(r.ResolutionScope));
            }
        }

        // ---- Signatures ----

        private static string Header(SignatureHeader h, int genericCount)
        {
            var parts = new List<string>();
            if (h.IsInstance)
                parts.Add("instance");
            if (h.HasExplicitThis)
                parts.Add("explicit");
            if (h.CallingConvention != SignatureCallingConvention.Default)
                parts.Add(h.CallingConvention.ToString().ToLowerInvariant());
            if (genericCount > 0)
                parts.Add("<" + genericCount + ">");
            return parts.Count == 0 ? "" : string.Join(" ", parts) + " ";
        }

        private string MethodSig(MethodSignature<string> s)
        {
            var ps = new List<string>();
            for (int i = 0; i < s.ParameterTypes.Length; i++) {
                if (i == s.RequiredParameterCount)
                    ps.Add("...");
                ps.Add(s.ParameterTypes[i]);
            }
            if (s.RequiredParameterCount == s.ParameterTypes.Length && s.Header.CallingConvention == SignatureCallingConvention.VarArgs)
                ps.Add("...");
            return Header(s.Header, s.GenericParameterCount) + s.ReturnType + "(" + string.Join(",", ps) + ")";
        }

        private string DecodeBlob(BlobHandle blob, GenericNames ctx)
        {
            try {
                BlobReader r = md.GetBlobReader(blob);
                SignatureHeader h = r.ReadSignatureHeader();
                r.Reset();
                var decoder = new SignatureDecoder<string, GenericNames>(text, md, ctx);
                switch (h.Kind) {
                case SignatureKind.Method:
                case SignatureKind.Property:
                    return MethodSig(decoder.DecodeMethodSignature(ref r));
                case SignatureKind.Field:
                    r.ReadSignatureHeader();
                    return "field " + decoder.DecodeType(ref r);
                case SignatureKind.LocalVariables:
                    return "locals(" + string.Join(",", decoder.DecodeLocalSignature(ref r)) + ")";
                case SignatureKind.MethodSpecification:
                    return "inst<" + string.Join(",", decoder.DecodeMethodSpecificationSignature(ref r)) + ">";
                }
                return "?" + h.Kind;
            } catch (BadImageFormatException e) {
                return "bad-signature(" + e.Message + ") " + Hex(md.GetBlobBytes(blob));
            }
        }

        // ---- Type definitions and their members ----

        private void TypeDefinitions()
        {
            foreach (TypeDefinitionHandle th in md.TypeDefinitions) {
                TypeDefinition t = md.GetTypeDefinition(th);
                GenericNames typeCtx = GenericNames.For(md, th, default(MethodDefinitionHandle));
                Line("typedef " + Tok(th) + " " + text.Name(th) + " flags=" + Hex((int)t.Attributes) + " extends=" + TypeName(t.BaseType));
                TypeDefinitionHandle outer = t.GetDeclaringType();
                if (!outer.IsNil)
                    Line("  nested-in " + Tok(outer));
                TypeLayout layout = t.GetLayout();
                if (!layout.IsDefault)
                    Line("  layout pack=" + layout.PackingSize + " size=" + layout.Size);
                GenericParams(t.GetGenericParameters(), typeCtx);
                foreach (InterfaceImplementationHandle ih in t.GetInterfaceImplementations())
                    Line("  implements " + TypeName(md.GetInterfaceImplementation(ih).Interface));
                foreach (FieldDefinitionHandle fh in t.GetFields())
                    Field(fh, typeCtx);
                foreach (MethodDefinitionHandle mh in t.GetMethods())
                    Method(th, mh);
                foreach (PropertyDefinitionHandle ph in t.GetProperties()) {
                    PropertyDefinition p = md.GetPropertyDefinition(ph);
                    PropertyAccessors acc = p.GetAccessors();
                    Line("  property " + Tok(ph) + " " + md.GetString(p.Name) + " flags=" + Hex((int)p.Attributes)
                         + " sig=" + DecodeBlob(p.Signature, typeCtx) + " get=" + Tok(acc.Getter) + " set=" + Tok(acc.Setter)
                         + Constant(p.GetDefaultValue()));
                }
                foreach (EventDefinitionHandle eh in t.GetEvents()) {
                    EventDefinition e = md.GetEventDefinition(eh);
                    EventAccessors acc = e.GetAccessors();
                    Line("  event " + Tok(eh) + " " + md.GetString(e.Name) + " flags=" + Hex((int)e.Attributes)
                         + " type=" + TypeName(e.Type) + " add=" + Tok(acc.Adder) + " remove=" + Tok(acc.Remover)
                         + " raise=" + Tok(acc.Raiser));
                }
                foreach (MethodImplementationHandle ih in t.GetMethodImplementations()) {
                    MethodImplementation mi = md.GetMethodImplementation(ih);
                    Line("  methodimpl body=" + Tok(mi.MethodBody) + " decl=" + Tok(mi.MethodDeclaration));
                }
            }
        }

        private string TypeName(EntityHandle h)
        {
            if (h.IsNil)
                return "-";
            switch (h.Kind) {
            case HandleKind.TypeDefinition:
                return text.Name((TypeDefinitionHandle)h);
            case HandleKind.TypeReference:
                return text.Name((TypeReferenceHandle)h);
            case HandleKind.TypeSpecification:
                try {
                    return md.GetTypeSpecification((TypeSpecificationHandle)h).DecodeSignature(text, GenericNames.None);
                } catch (BadImageFormatException) {
                    return "bad-typespec " + Tok(h);
                }
            }
            return Tok(h);
        }

        private void GenericParams(GenericParameterHandleCollection ps, GenericNames ctx)
        {
            foreach (GenericParameterHandle gh in ps) {
                GenericParameter g = md.GetGenericParameter(gh);
                var cs = g.GetConstraints().Select(ch => TypeNameIn(md.GetGenericParameterConstraint(ch).Type, ctx));
                Line("  genericparam " + Tok(gh) + " " + g.Index + " " + md.GetString(g.Name) + " flags=" + Hex((int)g.Attributes)
                     + " constraints=(" + string.Join(",", cs) + ")");
            }
        }

        private string TypeNameIn(EntityHandle h, GenericNames ctx)
        {
            if (h.Kind == HandleKind.TypeSpecification)
                return md.GetTypeSpecification((TypeSpecificationHandle)h).DecodeSignature(text, ctx);
            return TypeName(h);
        }

        private void Field(FieldDefinitionHandle fh, GenericNames ctx)
        {
            FieldDefinition f = md.GetFieldDefinition(fh);
            var sb = new StringBuilder("  field " + Tok(fh) + " " + md.GetString(f.Name) + " flags=" + Hex((int)f.Attributes)
                                       + " sig=" + DecodeBlob(f.Signature, ctx));
            if (f.GetOffset() >= 0)
                sb.Append(" offset=").Append(f.GetOffset());
            if (f.GetRelativeVirtualAddress() != 0)
                sb.Append(" rva=").Append(Hex(f.GetRelativeVirtualAddress()));
            sb.Append(Constant(f.GetDefaultValue()));
            if (!f.GetMarshallingDescriptor().IsNil)
                sb.Append(" marshal=").Append(Hex(md.GetBlobBytes(f.GetMarshallingDescriptor())));
            Line(sb.ToString());
        }

        private string Constant(ConstantHandle ch)
        {
            if (ch.IsNil)
                return "";
            Constant c = md.GetConstant(ch);
            BlobReader r = md.GetBlobReader(c.Value);
            string v;
            switch (c.TypeCode) {
            case ConstantTypeCode.Boolean: v = r.ReadBoolean() ? "true" : "false"; break;
            case ConstantTypeCode.Char: v = "U+" + ((int)r.ReadChar()).ToString("x4"); break;
            case ConstantTypeCode.SByte: v = r.ReadSByte().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.Byte: v = r.ReadByte().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.Int16: v = r.ReadInt16().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.UInt16: v = r.ReadUInt16().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.Int32: v = r.ReadInt32().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.UInt32: v = r.ReadUInt32().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.Int64: v = r.ReadInt64().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.UInt64: v = r.ReadUInt64().ToString(CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.Single: v = r.ReadSingle().ToString("R", CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.Double: v = r.ReadDouble().ToString("R", CultureInfo.InvariantCulture); break;
            case ConstantTypeCode.String: v = Quote(r.ReadUTF16(r.Length)); break;
            case ConstantTypeCode.NullReference: v = "null"; break;
            default: v = "?"; break;
            }
            return " const=" + c.TypeCode.ToString().ToLowerInvariant() + ":" + v;
        }

        private void Method(TypeDefinitionHandle th, MethodDefinitionHandle mh)
        {
            MethodDefinition m = md.GetMethodDefinition(mh);
            GenericNames ctx = GenericNames.For(md, th, mh);
            Line("  method " + Tok(mh) + " " + md.GetString(m.Name) + " flags=" + Hex((int)m.Attributes)
                 + " impl=" + Hex((int)m.ImplAttributes) + " sig=" + DecodeBlob(m.Signature, ctx)
                 + " rva=" + Hex(m.RelativeVirtualAddress));
            GenericParams(m.GetGenericParameters(), ctx);
            foreach (ParameterHandle ph in m.GetParameters()) {
                Parameter p = md.GetParameter(ph);
                string line = "    param " + Tok(ph) + " " + p.SequenceNumber + " " + Quote(md.GetString(p.Name))
                              + " flags=" + Hex((int)p.Attributes) + Constant(p.GetDefaultValue());
                if (!p.GetMarshallingDescriptor().IsNil)
                    line += " marshal=" + Hex(md.GetBlobBytes(p.GetMarshallingDescriptor()));
                Line(line);
            }
            MethodImport import = m.GetImport();
            if (!import.Module.IsNil)
                Line("    pinvoke module=" + Quote(md.GetString(md.GetModuleReference(import.Module).Name))
                     + " name=" + Quote(md.GetString(import.Name)) + " flags=" + Hex((int)import.Attributes));
            if (m.RelativeVirtualAddress != 0)
                Body(m.RelativeVirtualAddress, ctx);
        }

        private void Body(int rva, GenericNames ctx)
        {
            MethodBodyBlock body = pe.GetMethodBody(rva);
            BlobReader raw = pe.GetSectionData(rva).GetReader();
            byte first = raw.ReadByte();
            bool tiny = (first & 3) == 2;
            string locals = body.LocalSignature.IsNil ? "-"
                : Tok(body.LocalSignature) + " " + DecodeBlob(md.GetStandaloneSignature(body.LocalSignature).Signature, ctx);
            Line("    body header=" + (tiny ? "tiny" : "fat") + " code-size=" + body.GetILBytes().Length + " maxstack=" + body.MaxStack
                 + " initlocals=" + (body.LocalVariablesInitialized ? 1 : 0) + " locals=" + locals
                 + " sections=" + Sections(rva, tiny, body.GetILBytes().Length));
            foreach (ExceptionRegion e in body.ExceptionRegions) {
                string extra = e.Kind == ExceptionRegionKind.Catch ? " catch=" + TypeNameIn(e.CatchType, ctx)
                    : e.Kind == ExceptionRegionKind.Filter ? " filter=" + Hex(e.FilterOffset) : "";
                Line("    clause " + e.Kind.ToString().ToLowerInvariant() + " try=" + Hex(e.TryOffset) + "+" + e.TryLength
                     + " handler=" + Hex(e.HandlerOffset) + "+" + e.HandlerLength + extra);
            }
        }

        // The extra data sections after the code: "small"/"fat" for each, or "-".
        private string Sections(int rva, bool tiny, int codeSize)
        {
            if (tiny)
                return "-";
            BlobReader r = pe.GetSectionData(rva).GetReader();
            ushort flagsAndSize = r.ReadUInt16();
            if ((flagsAndSize & 0x08) == 0)
                return "-";
            int headerSize = (flagsAndSize >> 12) * 4;
            int offset = (headerSize + codeSize + 3) & ~3;
            var kinds = new List<string>();
            while (true) {
                r.Offset = offset;
                byte kind = r.ReadByte();
                bool fat = (kind & 0x40) != 0;
                int size = fat ? r.ReadByte() | r.ReadByte() << 8 | r.ReadByte() << 16 : r.ReadByte();
                kinds.Add(((kind & 0x01) != 0 ? "eh-" : "other-") + (fat ? "fat" : "small") + ":" + size);
                if ((kind & 0x80) == 0 || size == 0)
                    break;
                offset = (offset + size + 3) & ~3;
            }
            return string.Join(",", kinds);
        }

        // ---- References into other tables ----

        private void MemberReferences()
        {
            foreach (MemberReferenceHandle h in md.MemberReferences) {
                MemberReference r = md.GetMemberReference(h);
                Line("memberref " + Tok(h) + " parent=" + Tok(r.Parent) + " " + md.GetString(r.Name)
                     + " sig=" + DecodeBlob(r.Signature, GenericNames.None));
            }
        }

        private void Specs()
        {
            for (int i = 1; i <= md.GetTableRowCount(TableIndex.TypeSpec); i++) {
                TypeSpecificationHandle h = MetadataTokens.TypeSpecificationHandle(i);
                Line("typespec " + Tok(h) + " " + TypeName(h));
            }
            for (int i = 1; i <= md.GetTableRowCount(TableIndex.MethodSpec); i++) {
                MethodSpecificationHandle h = MetadataTokens.MethodSpecificationHandle(i);
                MethodSpecification s = md.GetMethodSpecification(h);
                Line("methodspec " + Tok(h) + " method=" + Tok(s.Method) + " " + DecodeBlob(s.Signature, GenericNames.None));
            }
            for (int i = 1; i <= md.GetTableRowCount(TableIndex.StandAloneSig); i++) {
                StandaloneSignatureHandle h = MetadataTokens.StandaloneSignatureHandle(i);
                Line("standalonesig " + Tok(h) + " " + DecodeBlob(md.GetStandaloneSignature(h).Signature, GenericNames.None));
            }
        }

        private void Files()
        {
            foreach (AssemblyFileHandle h in md.AssemblyFiles) {
                AssemblyFile f = md.GetAssemblyFile(h);
                Line("file " + Tok(h) + " name=" + Quote(md.GetString(f.Name)) + " metadata=" + (f.ContainsMetadata ? 1 : 0)
                     + " hash=" + Hex(md.GetBlobBytes(f.HashValue)));
            }
            foreach (ExportedTypeHandle h in md.ExportedTypes) {
                ExportedType e = md.GetExportedType(h);
                string ns = md.GetString(e.Namespace);
                string name = (ns.Length == 0 ? "" : ns + ".") + md.GetString(e.Name);
                Line("exportedtype " + Tok(h) + " " + name + " flags=" + Hex((int)e.Attributes)
                     + " forwarder=" + (e.IsForwarder ? 1 : 0) + " impl=" + Tok(e.Implementation));
            }
            foreach (ManifestResourceHandle h in md.ManifestResources) {
                ManifestResource r = md.GetManifestResource(h);
                string data = "";
                if (r.Implementation.IsNil) {
                    PEMemoryBlock block = pe.GetSectionData(pe.PEHeaders.CorHeader.ResourcesDirectory.RelativeVirtualAddress);
                    BlobReader br = block.GetReader();
                    br.Offset = (int)r.Offset;
                    int length = br.ReadInt32();
                    data = " length=" + length + " data=" + Quote(Encoding.UTF8.GetString(br.ReadBytes(length)));
                }
                Line("manifestresource " + Tok(h) + " name=" + Quote(md.GetString(r.Name)) + " flags=" + Hex((int)r.Attributes)
                     + " offset=" + r.Offset + " impl=" + Tok(r.Implementation) + data);
            }
        }

        // ---- Custom attributes ----

        private void Attributes()
        {
            foreach (CustomAttributeHandle h in md.CustomAttributes) {
                CustomAttribute a = md.GetCustomAttribute(h);
                Line("customattribute " + Tok(h) + " parent=" + Tok(a.Parent) + " ctor=" + Tok(a.Constructor)
                     + " type=" + AttributeType(a) + " value=" + AttributeValue(a));
            }
        }

        private string AttributeType(CustomAttribute a)
        {
            if (a.Constructor.Kind == HandleKind.MethodDefinition)
                return text.Name(md.GetMethodDefinition((MethodDefinitionHandle)a.Constructor).GetDeclaringType());
            if (a.Constructor.Kind == HandleKind.MemberReference)
                return TypeName(md.GetMemberReference((MemberReferenceHandle)a.Constructor).Parent);
            return "?";
        }

        private string AttributeValue(CustomAttribute a)
        {
            try {
                CustomAttributeValue<string> v = a.DecodeValue(this);
                var parts = v.FixedArguments.Select(Arg).ToList();
                foreach (CustomAttributeNamedArgument<string> n in v.NamedArguments)
                    parts.Add((n.Kind == CustomAttributeNamedArgumentKind.Field ? "field " : "property ") + n.Name + "=" + Arg(n.Type, n.Value));
                return "(" + string.Join(", ", parts) + ")";
            } catch (Exception e) when (e is BadImageFormatException || e is ArgumentException || e is InvalidOperationException) {
                return "undecoded " + Hex(md.GetBlobBytes(a.Value));
            }
        }

        private string Arg(CustomAttributeTypedArgument<string> a)
        {
            return Arg(a.Type, a.Value);
        }

        private string Arg(string type, object value)
        {
            if (value == null)
                return type + " null";
            var array = value as ImmutableArray<CustomAttributeTypedArgument<string>>?;
            if (array.HasValue)
                return type + " {" + string.Join(", ", array.Value.Select(Arg)) + "}";
            if (value is string s)
                return type + " " + Quote(s);
            if (value is char c)
                return type + " U+" + ((int)c).ToString("x4");
            if (value is bool b)
                return type + " " + (b ? "true" : "false");
            if (value is float f)
                return type + " " + f.ToString("R", CultureInfo.InvariantCulture);
            if (value is double d)
                return type + " " + d.ToString("R", CultureInfo.InvariantCulture);
            return type + " " + Convert.ToString(value, CultureInfo.InvariantCulture);
        }

        public string GetPrimitiveType(PrimitiveTypeCode typeCode) => TypeText.PrimitiveName(typeCode);
        public string GetSystemType() => "System.Type";
        public string GetSZArrayType(string elementType) => elementType + "[]";
        public string GetTypeFromDefinition(MetadataReader reader, TypeDefinitionHandle handle, byte rawTypeKind) => text.Name(handle);
        public string GetTypeFromReference(MetadataReader reader, TypeReferenceHandle handle, byte rawTypeKind) => text.Name(handle);
        public bool IsSystemType(string type) => type == "System.Type";

        // Serialized names look like "Namespace.Outer+Inner, Assembly, ...".
        public string GetTypeFromSerializedName(string name)
        {
            int comma = name.IndexOf(',');
            string plain = comma < 0 ? name : name.Substring(0, comma);
            return plain.Replace('+', '/');
        }

        public PrimitiveTypeCode GetUnderlyingEnumType(string type)
        {
            PrimitiveTypeCode code;
            if (enums.TryGetValue(type, out code))
                return code;
            throw new InvalidOperationException("unknown enumeration " + type);
        }

        private void CollectEnums(MetadataReader reader)
        {
            var names = new TypeText(reader);
            foreach (TypeDefinitionHandle th in reader.TypeDefinitions) {
                TypeDefinition t = reader.GetTypeDefinition(th);
                EntityHandle b = t.BaseType;
                string baseName = b.IsNil ? null : b.Kind == HandleKind.TypeReference ? names.Name((TypeReferenceHandle)b)
                    : b.Kind == HandleKind.TypeDefinition ? names.Name((TypeDefinitionHandle)b) : null;
                if (baseName != "System.Enum")
                    continue;
                foreach (FieldDefinitionHandle fh in t.GetFields()) {
                    FieldDefinition f = reader.GetFieldDefinition(fh);
                    if ((f.Attributes & FieldAttributes.Static) != 0)
                        continue;
                    BlobReader r = reader.GetBlobReader(f.Signature);
                    r.ReadSignatureHeader();
                    var code = (SignatureTypeCode)r.ReadCompressedInteger();
                    enums[names.Name(th)] = (PrimitiveTypeCode)code;
                }
            }
        }

        private void LoadReferenceEnums()
        {
            foreach (AssemblyReferenceHandle h in md.AssemblyReferences) {
                string name = md.GetString(md.GetAssemblyReference(h).Name);
                foreach (string dir in referenceDirs) {
                    string candidate = Path.Combine(dir, name + ".dll");
                    if (!File.Exists(candidate))
                        continue;
                    using (var s = File.OpenRead(candidate))
                    using (var refPe = new PEReader(s)) {
                        if (refPe.HasMetadata)
                            CollectEnums(refPe.GetMetadataReader());
                    }
                    break;
                }
            }
        }

        private void Security()
        {
            foreach (DeclarativeSecurityAttributeHandle h in md.DeclarativeSecurityAttributes) {
                DeclarativeSecurityAttribute s = md.GetDeclarativeSecurityAttribute(h);
                Line("declsecurity " + Tok(h) + " parent=" + Tok(s.Parent) + " action=" + (int)s.Action
                     + " blob=" + Hex(md.GetBlobBytes(s.PermissionSet)));
            }
        }
    }
}
