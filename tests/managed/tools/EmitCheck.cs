// Checks the files EmitSave writes, on the SDK's runtime, with readers that share no code with ours.
//   EmitCheck saved <dir> <mscorlib.dll>   the writer's layout and everything the program defined
//   EmitCheck shape <dir> <mscorlib.dll>   the same definitions in files the C# compiler wrote (no
//                                          layout checks: that compiler lays files out its own way)
//   EmitCheck same <dir-a> <dir-b>          two saves differ only in time stamp, MVID and the hashes
//                                          of module files that differ themselves
// Exit 0 when every check holds; otherwise each failure is printed and the exit code is 1.
using System;
using System.Collections.Generic;
using System.Collections.Immutable;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Reflection.Emit;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Reflection.PortableExecutable;
using System.Security.Cryptography;
using System.Text;

static class EmitCheck
{
    static int failures;
    static string current = "";

    static void Fail(string message)
    {
        failures++;
        Console.WriteLine("FAIL " + current + ": " + message);
    }

    static void Expect(bool ok, string message)
    {
        if (!ok)
            Fail(message);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            Fail(what + ": expected " + expected + ", got " + actual);
    }

    static int Main(string[] args)
    {
        try {
            if (args.Length == 3 && (args[0] == "saved" || args[0] == "shape")) {
                bool strict = args[0] == "saved";
                CheckDirectory(args[1], args[2], strict);
            } else if (args.Length == 3 && args[0] == "same") {
                foreach (string name in new[] { "Lib.dll", "Hello.exe", "Multi.dll", "MultiPart.netmodule" })
                    CompareSaves(Path.Combine(args[1], name), Path.Combine(args[2], name));
            } else {
                Console.WriteLine("usage: EmitCheck saved|shape <dir> <mscorlib.dll> | same <dir-a> <dir-b>");
                return 2;
            }
        } catch (Exception e) {
            Fail("unexpected " + e);
        }
        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " check(s) failed");
        return failures == 0 ? 0 : 1;
    }

    static void CheckDirectory(string dir, string corlib, bool strict)
    {
        string lib = Path.Combine(dir, "Lib.dll"), hello = Path.Combine(dir, "Hello.exe");
        string multi = Path.Combine(dir, "Multi.dll"), part = Path.Combine(dir, "MultiPart.netmodule");
        string added = Path.Combine(dir, "module-part.netmodule");

        current = "Lib.dll";
        using (var pe = Open(lib)) {
            CheckPe(pe, lib, strict, false, false);
            var md = Reader(pe);
            CheckEveryRow(pe, md, strict);
            CheckLib(pe, md, strict);
            Equal(0, pe.PEHeaders.CorHeader.EntryPointTokenOrRelativeVirtualAddress, "a library's entry point token");
        }
        current = "Hello.exe";
        using (var pe = Open(hello)) {
            CheckPe(pe, hello, strict, false, true);
            var md = Reader(pe);
            CheckEveryRow(pe, md, strict);
            int token = pe.PEHeaders.CorHeader.EntryPointTokenOrRelativeVirtualAddress;
            Equal(0x06, token >> 24, "entry point token table");
            var main = md.GetMethodDefinition(MetadataTokens.MethodDefinitionHandle(token & 0xFFFFFF));
            Equal("Hello.Program::Main", MemberName(md, main), "entry point");
            Equal("int32(string[])", Sig(md, main), "entry point signature");
        }
        current = "MultiPart.netmodule";
        using (var pe = Open(part)) {
            CheckPe(pe, part, strict, false, false);
            var md = Reader(pe);
            CheckEveryRow(pe, md, strict);
            Expect(!md.IsAssembly, "a module file has no Assembly row");
            Expect(FindType(md, "Multi.Part", "Helper").HasValue, "Multi.Part.Helper defined in the second module");
        }
        current = "Multi.dll";
        using (var pe = Open(multi)) {
            CheckPe(pe, multi, strict, true, false);
            var md = Reader(pe);
            CheckEveryRow(pe, md, strict);
            CheckMulti(pe, md, dir, strict);
        }
        current = "load context";
        LoadAll(dir, corlib, strict);
    }

    static PEReader Open(string path)
    {
        return new PEReader(new MemoryStream(File.ReadAllBytes(path)));
    }

    // ---- the PE/COFF container ----

    static readonly byte[] DosHeader = {
        0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,
        0xB8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
        0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 0x54, 0x68,
        0x69, 0x73, 0x20, 0x70, 0x72, 0x6F, 0x67, 0x72, 0x61, 0x6D, 0x20, 0x63, 0x61, 0x6E, 0x6E, 0x6F,
        0x74, 0x20, 0x62, 0x65, 0x20, 0x72, 0x75, 0x6E, 0x20, 0x69, 0x6E, 0x20, 0x44, 0x4F, 0x53, 0x20,
        0x6D, 0x6F, 0x64, 0x65, 0x2E, 0x0D, 0x0D, 0x0A, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };

    static uint U32(byte[] b, int at) { return BitConverter.ToUInt32(b, at); }
    static ushort U16(byte[] b, int at) { return BitConverter.ToUInt16(b, at); }

    static byte[] SectionBytes(PEReader pe, int rva, int length)
    {
        var block = pe.GetSectionData(rva);
        Expect(block.Length >= length, "RVA 0x" + rva.ToString("X") + " holds " + length + " bytes");
        return block.GetContent(0, Math.Min(length, block.Length)).ToArray();
    }

    static void CheckPe(PEReader pe, string path, bool strict, bool win32res, bool exe)
    {
        var h = pe.PEHeaders;
        Equal(PEMagic.PE32, h.PEHeader.Magic, "optional header magic");
        Equal((ushort) 0x14C, (ushort) h.CoffHeader.Machine, "machine");
        Expect(h.CorHeader != null, "CLI header present");
        Expect(h.IsDll != exe, exe ? "an exe is no DLL" : "a library is a DLL");
        string[] names = h.SectionHeaders.Select(s => s.Name).ToArray();
        string[] want = win32res ? new[] { ".text", ".rsrc", ".reloc" } : new[] { ".text", ".reloc" };
        if (strict)
            Equal(string.Join(",", want), string.Join(",", names), "sections");
        else if (win32res)
            Expect(h.PEHeader.ResourceTableDirectory.Size > 0, "a Win32 resource directory");
        if (!strict)
            return;

        byte[] file = File.ReadAllBytes(path);
        Expect(file.Take(128).SequenceEqual(DosHeader), "the 128-byte MS-DOS header and stub");
        Equal(0x200, h.PEHeader.FileAlignment, "file alignment");
        Equal(0x2000, h.PEHeader.SectionAlignment, "section alignment");
        Equal(0L, (long) file.Length % 512, "file length a multiple of 512");
        Equal(0x400000UL, h.PEHeader.ImageBase, "image base");
        Equal(512, h.PEHeader.SizeOfHeaders, "size of headers");
        Equal((ushort) (exe ? 0x010E : 0x210E), (ushort) h.CoffHeader.Characteristics, "COFF characteristics");
        Equal(Subsystem.WindowsCui, h.PEHeader.Subsystem, "subsystem");
        Equal((ushort) 0xE0, (ushort) h.CoffHeader.SizeOfOptionalHeader, "optional header size");
        foreach (var s in h.SectionHeaders) {
            Equal(0, s.PointerToRawData % 0x200, s.Name + " file offset aligned");
            Equal(0, s.VirtualAddress % 0x2000, s.Name + " RVA aligned");
            Equal((s.VirtualSize + 0x1FF) & ~0x1FF, s.SizeOfRawData, s.Name + " raw size");
        }
        var text = h.SectionHeaders[0];
        Equal(0x2000, text.VirtualAddress, "text RVA");
        Equal((int) 0x60000020, (int) text.SectionCharacteristics, "text characteristics");
        Equal(0x2000, h.PEHeader.AddressOfEntryPoint, "entry point at the stub");
        Equal(win32res ? h.SectionHeaders[1].VirtualAddress : 0, h.PEHeader.BaseOfData, "base of data");

        // The stub jumps through the import address table slot; the relocation entry patches its address.
        byte[] t = SectionBytes(pe, 0x2000, 100);
        Expect(t[0] == 0xFF && t[1] == 0x25, "the stub starts with an indirect jump");
        Equal(0x400000u + 0x2000 + 16, U32(t, 2), "the stub's import address table slot");
        Equal(0x2000u + 64, U32(t, 16), "import address table entry");
        Equal(0x2000 + 16, h.PEHeader.ImportAddressTableDirectory.RelativeVirtualAddress, "IAT directory");
        Equal(8, h.PEHeader.ImportAddressTableDirectory.Size, "IAT size");
        Equal(0x2000 + 24, h.PEHeader.ImportTableDirectory.RelativeVirtualAddress, "import directory");
        Equal(79, h.PEHeader.ImportTableDirectory.Size, "import directory size");
        Equal(0x2000u + 90, U32(t, 24), "import lookup table RVA");
        Equal(0x2000u + 78, U32(t, 24 + 12), "DLL name RVA");
        Equal(0x2000u + 16, U32(t, 24 + 16), "import address table RVA");
        Equal(exe ? "_CorExeMain" : "_CorDllMain", Encoding.ASCII.GetString(t, 66, 11), "hint/name entry");
        Equal("mscoree.dll", Encoding.ASCII.GetString(t, 78, 11), "imported DLL");
        Equal(0x2000u + 64, U32(t, 90), "import lookup table entry");
        Equal(0x2000 + 100, h.CorHeaderStartOffset - text.PointerToRawData + text.VirtualAddress, "CLI header RVA");
        Equal(72, h.PEHeader.CorHeaderTableDirectory.Size, "CLI header size");
        Equal(2, (int) h.CorHeader.MajorRuntimeVersion, "runtime major version");
        Equal(5, (int) h.CorHeader.MinorRuntimeVersion, "runtime minor version");

        var reloc = h.SectionHeaders[h.SectionHeaders.Length - 1];
        Equal((int) 0x42000040, (int) reloc.SectionCharacteristics, "relocation characteristics");
        Equal(reloc.VirtualAddress, h.PEHeader.BaseRelocationTableDirectory.RelativeVirtualAddress, "relocation directory");
        Equal(12, h.PEHeader.BaseRelocationTableDirectory.Size, "relocation directory size");
        int at = reloc.PointerToRawData;
        Equal(0x2000u, U32(file, at), "relocation page");
        Equal(12u, U32(file, at + 4), "relocation block size");
        Equal((ushort) 0x3002, U16(file, at + 8), "HIGHLOW relocation of the stub's address");
        Equal((ushort) 0, U16(file, at + 10), "relocation padding entry");
        Equal(file.Length, at + reloc.SizeOfRawData, "the relocation block ends the file");
        Expect(file.Skip(at + 12).All(b => b == 0), "zero padding after the relocation block");

        // The metadata root: version string of 10 characters stored in 12 bytes, five streams.
        var md = Reader(pe);
        byte[] root = Root(md);
        Equal(0x424A5342u, U32(root, 0), "metadata signature");
        Equal(12u, U32(root, 12), "version string length");
        Equal("v2.0.50727\0\0", Encoding.ASCII.GetString(root, 16, 12), "version string");
        Equal((ushort) 5, U16(root, 30), "stream count");
        ulong valid = BitConverter.ToUInt64(TableHeader(md), 8), sorted = BitConverter.ToUInt64(TableHeader(md), 16);
        Equal(valid & 0x000006003301FA00UL, sorted, "Sorted mask");
        Expect((sorted & ~valid) == 0, "no Sorted bit of an empty table");
    }

    static readonly Dictionary<MetadataReader, byte[]> roots = new Dictionary<MetadataReader, byte[]>();

    static MetadataReader Reader(PEReader pe)
    {
        var md = pe.GetMetadataReader();
        if (!roots.ContainsKey(md))
            roots[md] = pe.GetMetadata().GetContent().ToArray();
        return md;
    }

    // The metadata as bytes, from its root signature on.
    static byte[] Root(MetadataReader md)
    {
        return roots[md];
    }

    // The 24 bytes that start the table stream.
    static byte[] TableHeader(MetadataReader md)
    {
        byte[] root = Root(md);
        int vlen = (int) U32(root, 12);
        int at = 16 + vlen + 2;
        int streams = U16(root, at);
        at += 2;
        for (int i = 0; i < streams; i++) {
            int offset = (int) U32(root, at), size = (int) U32(root, at + 4);
            int end = Array.IndexOf(root, (byte) 0, at + 8);
            string name = Encoding.ASCII.GetString(root, at + 8, end - at - 8);
            at = (end + 4) & ~3;
            if (name == "#~" || name == "#-")
                return root.Skip(offset).Take(24).ToArray();
        }
        Fail("no table stream");
        return new byte[24];
    }

    // ---- every row, heap entry, signature, body and attribute decodes ----

    static void CheckEveryRow(PEReader pe, MetadataReader md, bool strict)
    {
        var sigs = new SigProvider();
        var attrs = new AttrProvider();
        foreach (var th in md.TypeDefinitions) {
            var t = md.GetTypeDefinition(th);
            md.GetString(t.Name);
            md.GetString(t.Namespace);
            foreach (var fh in t.GetFields()) {
                var f = md.GetFieldDefinition(fh);
                f.DecodeSignature(sigs, null);
                if (!f.GetDefaultValue().IsNil)
                    md.GetBlobBytes(md.GetConstant(f.GetDefaultValue()).Value);
                if ((f.Attributes & FieldAttributes.HasFieldRVA) != 0)
                    Expect(f.GetRelativeVirtualAddress() != 0, "an RVA field has an RVA");
            }
            foreach (var mh in t.GetMethods()) {
                var m = md.GetMethodDefinition(mh);
                m.DecodeSignature(sigs, null);
                foreach (var ph in m.GetParameters())
                    md.GetString(md.GetParameter(ph).Name);
                if (m.RelativeVirtualAddress != 0)
                    CheckBody(pe, md, m, sigs);
            }
            foreach (var ph in t.GetProperties())
                md.GetPropertyDefinition(ph).DecodeSignature(sigs, null);
            foreach (var eh in t.GetEvents())
                md.GetString(md.GetEventDefinition(eh).Name);
            foreach (var ih in t.GetInterfaceImplementations())
                Expect(!md.GetInterfaceImplementation(ih).Interface.IsNil, "an interface row names its interface");
        }
        foreach (var rh in md.MemberReferences) {
            var r = md.GetMemberReference(rh);
            if (r.GetKind() == MemberReferenceKind.Method)
                r.DecodeMethodSignature(sigs, null);
            else
                r.DecodeFieldSignature(sigs, null);
        }
        for (int i = 1; i <= md.GetTableRowCount(TableIndex.TypeSpec); i++)
            md.GetTypeSpecification(MetadataTokens.TypeSpecificationHandle(i)).DecodeSignature(sigs, null);
        for (int i = 1; i <= md.GetTableRowCount(TableIndex.StandAloneSig); i++) {
            var s = md.GetStandaloneSignature(MetadataTokens.StandaloneSignatureHandle(i));
            if (s.GetKind() == StandaloneSignatureKind.LocalVariables)
                s.DecodeLocalSignature(sigs, null);
            else
                s.DecodeMethodSignature(sigs, null);
        }
        foreach (var ch in md.CustomAttributes)
            md.GetCustomAttribute(ch).DecodeValue(attrs);
        foreach (var h in md.AssemblyReferences)
            md.GetString(md.GetAssemblyReference(h).Name);
        foreach (var h in md.ManifestResources)
            md.GetString(md.GetManifestResource(h).Name);
        foreach (var h in md.ExportedTypes)
            md.GetString(md.GetExportedType(h).Name);
        foreach (var h in md.AssemblyFiles)
            md.GetBlobBytes(md.GetAssemblyFile(h).HashValue);
        for (var h = MetadataTokens.UserStringHandle(1); !h.IsNil; h = md.GetNextHandle(h))
            md.GetUserString(h);
        Expect(md.GetGuid(md.GetModuleDefinition().Mvid) != Guid.Empty, "the module has an MVID");
        CheckSorted(md);
    }

    static readonly Dictionary<short, OpCode> OneByte = new Dictionary<short, OpCode>();
    static readonly Dictionary<short, OpCode> TwoByte = new Dictionary<short, OpCode>();

    static EmitCheck()
    {
        foreach (var f in typeof(OpCodes).GetFields(BindingFlags.Public | BindingFlags.Static)) {
            var op = (OpCode) f.GetValue(null);
            if (op.Size == 1)
                OneByte[op.Value] = op;
            else
                TwoByte[(short) (op.Value & 0xFF)] = op;
        }
    }

    // Walks the IL; every token an instruction carries must resolve in this module.
    static void CheckBody(PEReader pe, MetadataReader md, MethodDefinition m, SigProvider sigs)
    {
        var body = pe.GetMethodBody(m.RelativeVirtualAddress);
        if (!body.LocalSignature.IsNil)
            md.GetStandaloneSignature(body.LocalSignature).DecodeLocalSignature(sigs, null);
        byte[] il = body.GetILBytes();
        int at = 0;
        while (at < il.Length) {
            OpCode op;
            if (il[at] == 0xFE) {
                if (!TwoByte.TryGetValue(il[at + 1], out op)) {
                    Fail(MemberName(md, m) + ": unknown opcode FE " + il[at + 1].ToString("X2"));
                    return;
                }
                at += 2;
            } else if (!OneByte.TryGetValue(il[at], out op)) {
                Fail(MemberName(md, m) + ": unknown opcode " + il[at].ToString("X2"));
                return;
            } else {
                at += 1;
            }
            switch (op.OperandType) {
            case OperandType.InlineNone: break;
            case OperandType.ShortInlineBrTarget: case OperandType.ShortInlineI: case OperandType.ShortInlineVar: at += 1; break;
            case OperandType.InlineVar: at += 2; break;
            case OperandType.InlineI8: case OperandType.InlineR: at += 8; break;
            case OperandType.InlineSwitch: at += 4 + 4 * (int) BitConverter.ToUInt32(il, at); break;
            case OperandType.InlineBrTarget: case OperandType.InlineI: case OperandType.ShortInlineR: at += 4; break;
            default:
                CheckToken(md, BitConverter.ToInt32(il, at), MemberName(md, m));
                at += 4;
                break;
            }
        }
        Equal(il.Length, at, MemberName(md, m) + ": instructions end with the body");
    }

    static void CheckToken(MetadataReader md, int token, string where)
    {
        int table = token >> 24, row = token & 0xFFFFFF;
        if (table == 0x70) {
            md.GetUserString(MetadataTokens.UserStringHandle(row));
            return;
        }
        Expect(row >= 1 && row <= md.GetTableRowCount((TableIndex) table),
               where + ": token 0x" + token.ToString("X8") + " names a row");
    }

    // ---- sorted tables, read raw: the readers' handle APIs do not expose every key ----

    class Raw
    {
        readonly MetadataReader md;
        readonly byte[] root;

        public Raw(MetadataReader md)
        {
            this.md = md;
            root = Root(md);
        }

        public int Rows(TableIndex t) { return md.GetTableRowCount(t); }
        public int Index(TableIndex t) { return Rows(t) < 0x10000 ? 2 : 4; }

        public int Coded(int bits, params TableIndex[] tables)
        {
            int max = tables.Max(t => Rows(t));
            return max < (1 << (16 - bits)) ? 2 : 4;
        }

        public uint Read(TableIndex t, int row, int offset, int size)
        {
            int at = md.GetTableMetadataOffset(t) + (row - 1) * md.GetTableRowSize(t) + offset;
            return size == 2 ? U16(root, at) : U32(root, at);
        }
    }

    static readonly TableIndex[] HasCustomAttribute = {
        TableIndex.MethodDef, TableIndex.Field, TableIndex.TypeRef, TableIndex.TypeDef, TableIndex.Param,
        TableIndex.InterfaceImpl, TableIndex.MemberRef, TableIndex.Module, TableIndex.DeclSecurity, TableIndex.Property,
        TableIndex.Event, TableIndex.StandAloneSig, TableIndex.ModuleRef, TableIndex.TypeSpec, TableIndex.Assembly,
        TableIndex.AssemblyRef, TableIndex.File, TableIndex.ExportedType, TableIndex.ManifestResource,
        TableIndex.GenericParam, TableIndex.GenericParamConstraint, TableIndex.MethodSpec,
    };

    static void CheckSorted(MetadataReader md)
    {
        var raw = new Raw(md);
        int typeDef = raw.Index(TableIndex.TypeDef), methodDef = raw.Index(TableIndex.MethodDef);
        var cases = new[] {
            // table, key offset, key size
            Tuple.Create(TableIndex.InterfaceImpl, 0, typeDef),
            Tuple.Create(TableIndex.Constant, 2, raw.Coded(2, TableIndex.Field, TableIndex.Param, TableIndex.Property)),
            Tuple.Create(TableIndex.CustomAttribute, 0, raw.Coded(5, HasCustomAttribute)),
            Tuple.Create(TableIndex.FieldMarshal, 0, raw.Coded(1, TableIndex.Field, TableIndex.Param)),
            Tuple.Create(TableIndex.DeclSecurity, 2, raw.Coded(2, TableIndex.TypeDef, TableIndex.MethodDef, TableIndex.Assembly)),
            Tuple.Create(TableIndex.ClassLayout, 6, typeDef),
            Tuple.Create(TableIndex.FieldLayout, 4, raw.Index(TableIndex.Field)),
            Tuple.Create(TableIndex.MethodSemantics, 2 + methodDef, raw.Coded(1, TableIndex.Event, TableIndex.Property)),
            Tuple.Create(TableIndex.MethodImpl, 0, typeDef),
            Tuple.Create(TableIndex.ImplMap, 2, raw.Coded(1, TableIndex.Field, TableIndex.MethodDef)),
            Tuple.Create(TableIndex.FieldRva, 4, raw.Index(TableIndex.Field)),
            Tuple.Create(TableIndex.NestedClass, 0, typeDef),
            Tuple.Create(TableIndex.GenericParam, 4, raw.Coded(1, TableIndex.TypeDef, TableIndex.MethodDef)),
            Tuple.Create(TableIndex.GenericParamConstraint, 0, raw.Index(TableIndex.GenericParam)),
        };
        foreach (var c in cases) {
            uint last = 0;
            for (int row = 1; row <= raw.Rows(c.Item1); row++) {
                uint key = raw.Read(c.Item1, row, c.Item2, c.Item3);
                // Within one InterfaceImpl class the interfaces, within one owner the parameter numbers.
                if (row > 1 && key == last && c.Item1 == TableIndex.InterfaceImpl)
                    Expect(raw.Read(c.Item1, row, typeDef, raw.Coded(2, TableIndex.TypeDef, TableIndex.TypeRef, TableIndex.TypeSpec))
                           > raw.Read(c.Item1, row - 1, typeDef, raw.Coded(2, TableIndex.TypeDef, TableIndex.TypeRef, TableIndex.TypeSpec)),
                           "InterfaceImpl rows of one class ordered by interface");
                if (row > 1 && key == last && c.Item1 == TableIndex.GenericParam)
                    Expect(raw.Read(c.Item1, row, 0, 2) > raw.Read(c.Item1, row - 1, 0, 2), "GenericParam numbers ascending");
                Expect(key >= last, c.Item1 + " row " + row + " sorted by its key");
                last = key;
            }
        }
    }

    // ---- what the program defined ----

    static string MemberName(MetadataReader md, MethodDefinition m)
    {
        return TypeName(md, m.GetDeclaringType()) + "::" + md.GetString(m.Name);
    }

    static string TypeName(MetadataReader md, TypeDefinitionHandle h)
    {
        var t = md.GetTypeDefinition(h);
        string name = md.GetString(t.Name);
        if (!t.GetDeclaringType().IsNil)
            return TypeName(md, t.GetDeclaringType()) + "/" + name;
        string ns = md.GetString(t.Namespace);
        return ns.Length == 0 ? name : ns + "." + name;
    }

    static TypeDefinitionHandle? FindType(MetadataReader md, string ns, string name)
    {
        foreach (var h in md.TypeDefinitions) {
            var t = md.GetTypeDefinition(h);
            if (md.GetString(t.Name) == name && md.GetString(t.Namespace) == ns)
                return h;
        }
        return null;
    }

    static string Sig(MetadataReader md, MethodDefinition m)
    {
        var s = m.DecodeSignature(new SigProvider(md), null);
        return s.ReturnType + "(" + string.Join(",", s.ParameterTypes) + ")";
    }

    static MethodDefinition? Method(MetadataReader md, TypeDefinition t, string name)
    {
        foreach (var h in t.GetMethods())
            if (md.GetString(md.GetMethodDefinition(h).Name) == name)
                return md.GetMethodDefinition(h);
        Fail("no method " + md.GetString(t.Name) + "::" + name);
        return null;
    }

    static void CheckLib(PEReader pe, MetadataReader md, bool strict)
    {
        Equal("Lib", md.GetString(md.GetAssemblyDefinition().Name), "assembly name");
        var types = md.TypeDefinitions.Select(h => TypeName(md, h)).ToList();
        foreach (string want in new[] { "Saved.Color", "Saved.InfoAttribute", "Saved.IShape", "Saved.Square",
                                        "Saved.Square/Corner", "Saved.Tools" })
            Expect(types.Contains(want), "type " + want + " defined");
        CheckGenerics(pe, md, strict);

        var iface = md.GetTypeDefinition(FindType(md, "Saved", "IShape").Value);
        Expect((iface.Attributes & TypeAttributes.Interface) != 0, "IShape is an interface");
        var area = Method(md, iface, "Area");
        if (area.HasValue) {
            Equal("int32()", Sig(md, area.Value), "IShape::Area signature");
            Expect((area.Value.Attributes & MethodAttributes.Abstract) != 0 && area.Value.RelativeVirtualAddress == 0,
                   "IShape::Area abstract without a body");
        }

        var square = md.GetTypeDefinition(FindType(md, "Saved", "Square").Value);
        var impls = square.GetInterfaceImplementations().Select(h => md.GetInterfaceImplementation(h).Interface).ToList();
        Equal(1, impls.Count, "Square's interfaces");
        if (impls.Count == 1)
            Equal("Saved.IShape", new SigProvider(md).Name(impls[0]), "Square implements");
        var expectSigs = new Dictionary<string, string> {
            { ".ctor", "void(int32)" }, { "get_Side", "int32()" }, { "set_Side", "void(int32)" },
            { "add_Changed", "void(System.EventHandler)" }, { "remove_Changed", "void(System.EventHandler)" },
            { "Area", "int32()" }, { "get_Name", "string()" }, { "Scale", "int32(int32)" },
        };
        foreach (var kv in expectSigs) {
            var m = Method(md, square, kv.Key);
            if (m.HasValue)
                Equal(kv.Value, Sig(md, m.Value), "Square::" + kv.Key + " signature");
        }
        var scale = Method(md, square, "Scale");
        if (scale.HasValue) {
            var ps = scale.Value.GetParameters().Select(h => md.GetParameter(h)).ToList();
            Equal(1, ps.Count, "Scale's Param rows");
            if (ps.Count == 1) {
                Equal("factor", md.GetString(ps[0].Name), "Scale's parameter name");
                Equal(1, ps[0].SequenceNumber, "Scale's parameter sequence");
            }
        }
        var fields = square.GetFields().Select(h => md.GetFieldDefinition(h))
                           .ToDictionary(f => md.GetString(f.Name), f => f);
        foreach (var f in new[] { "Sides", "Label", "side" })
            Expect(fields.ContainsKey(f), "field Square::" + f);
        if (fields.ContainsKey("Sides")) {
            var c = md.GetConstant(fields["Sides"].GetDefaultValue());
            Equal(ConstantTypeCode.Int32, c.TypeCode, "Sides constant type");
            Equal(4, md.GetBlobReader(c.Value).ReadInt32(), "Sides constant value");
            Expect((fields["Sides"].Attributes & FieldAttributes.Literal) != 0, "Sides is a literal");
        }
        if (fields.ContainsKey("Label")) {
            var c = md.GetConstant(fields["Label"].GetDefaultValue());
            Equal(ConstantTypeCode.String, c.TypeCode, "Label constant type");
            Equal("lib", md.GetBlobReader(c.Value).ReadUTF16(6), "Label constant value");
        }
        var props = square.GetProperties().Select(h => md.GetPropertyDefinition(h)).ToList();
        var side = props.Where(p => md.GetString(p.Name) == "Side").ToList();
        Equal(1, side.Count, "property Square::Side");
        if (side.Count == 1) {
            var acc = side[0].GetAccessors();
            Equal("get_Side", md.GetString(md.GetMethodDefinition(acc.Getter).Name), "Side getter");
            Equal("set_Side", md.GetString(md.GetMethodDefinition(acc.Setter).Name), "Side setter");
        }
        var events = square.GetEvents().Select(h => md.GetEventDefinition(h)).ToList();
        Equal(1, events.Count, "Square's events");
        if (events.Count == 1) {
            Equal("Changed", md.GetString(events[0].Name), "event name");
            Equal("System.EventHandler", new SigProvider(md).Name(events[0].Type), "event type");
            var acc = events[0].GetAccessors();
            Equal("add_Changed", md.GetString(md.GetMethodDefinition(acc.Adder).Name), "event adder");
            Equal("remove_Changed", md.GetString(md.GetMethodDefinition(acc.Remover).Name), "event remover");
        }
        var nested = square.GetNestedTypes();
        Equal(1, nested.Length, "Square's nested types");

        // The attribute on Square, every blob kind.
        var cas = square.GetCustomAttributes().Select(h => md.GetCustomAttribute(h)).ToList();
        Equal(1, cas.Count, "attributes on Square");
        if (cas.Count == 1)
            CheckInfo(cas[0].DecodeValue(new AttrProvider()));

        var tools = md.GetTypeDefinition(FindType(md, "Saved", "Tools").Value);
        var sum = Method(md, tools, "Sum");
        if (sum.HasValue) {
            Equal("int32(int32[])", Sig(md, sum.Value), "Sum signature");
            var body = pe.GetMethodBody(sum.Value.RelativeVirtualAddress);
            Expect(!body.LocalSignature.IsNil, "Sum has locals");
            if (!body.LocalSignature.IsNil)
                Equal("int32,int32", string.Join(",", md.GetStandaloneSignature(body.LocalSignature)
                                                        .DecodeLocalSignature(new SigProvider(md), null)), "Sum's locals");
        }
        var guard = Method(md, tools, "Guard");
        if (guard.HasValue) {
            var regions = pe.GetMethodBody(guard.Value.RelativeVirtualAddress).ExceptionRegions;
            Equal(2, regions.Length, "Guard's exception clauses");
            if (regions.Length == 2) {
                var c = regions[0];
                var f = regions[1];
                Equal(ExceptionRegionKind.Catch, c.Kind, "inner clause");
                Equal(ExceptionRegionKind.Finally, f.Kind, "outer clause");
                Equal("System.DivideByZeroException", new SigProvider(md).Name(c.CatchType), "catch type");
                Equal(c.TryOffset, f.TryOffset, "both blocks start together");
                Equal(c.HandlerOffset + c.HandlerLength, f.TryOffset + f.TryLength, "the finally's try reaches the end of the catch");
                Equal(f.TryOffset + f.TryLength, f.HandlerOffset, "the finally handler follows its block");
            }
        }
        var getpid = Method(md, tools, "GetPid");
        if (getpid.HasValue) {
            Expect((getpid.Value.Attributes & MethodAttributes.PinvokeImpl) != 0, "GetPid is a P/Invoke");
            var import = getpid.Value.GetImport();
            Equal("getpid", md.GetString(import.Name), "P/Invoke entry point");
            Equal("libc", md.GetString(md.GetModuleReference(import.Module).Name), "P/Invoke library");
            Equal(0, getpid.Value.RelativeVirtualAddress, "a P/Invoke has no body");
        }
        Equal("string(Saved.IShape)", Sig(md, Method(md, tools, "Describe").Value), "Describe signature");

        // Field data: some field's RVA holds the eight bytes 1..8.
        bool found = false;
        foreach (var th in md.TypeDefinitions)
            foreach (var fh in md.GetTypeDefinition(th).GetFields()) {
                var f = md.GetFieldDefinition(fh);
                if ((f.Attributes & FieldAttributes.HasFieldRVA) == 0)
                    continue;
                byte[] data = pe.GetSectionData(f.GetRelativeVirtualAddress()).GetContent(0, 8).ToArray();
                found |= data.SequenceEqual(new byte[] { 1, 2, 3, 4, 5, 6, 7, 8 });
            }
        Expect(found, "a field's RVA data holds 1..8");
    }

    // Generic parameters of TB<T>, Holder<K, S>, Pair<U> and NameOf<S>, their constraints, signatures
    // over VAR and MVAR, and the TypeSpec, MemberRef and MethodSpec rows UseTB's IL names.
    static void CheckGenerics(PEReader pe, MetadataReader md, bool strict)
    {
        var sigs = new SigProvider(md);
        var rows = new List<string>();
        for (int i = 1; i <= md.GetTableRowCount(TableIndex.GenericParam); i++) {
            var gp = md.GetGenericParameter(MetadataTokens.GenericParameterHandle(i));
            string owner = gp.Parent.Kind == HandleKind.TypeDefinition
                ? TypeName(md, (TypeDefinitionHandle) gp.Parent)
                : MemberName(md, md.GetMethodDefinition((MethodDefinitionHandle) gp.Parent));
            var constraints = gp.GetConstraints().Select(h => sigs.Name(md.GetGenericParameterConstraint(h).Type));
            rows.Add(owner + " #" + gp.Index + " " + md.GetString(gp.Name) + " " + gp.Attributes + " :"
                     + string.Concat(constraints.Select(c => " " + c)));
        }
        var wantRows = new[] {
            "Saved.Gen::NameOf #0 S None : Saved.IShape",
            "Saved.Gen::Pair #0 U None :",
            "Saved.Holder`2 #0 K ReferenceTypeConstraint :",
            "Saved.Holder`2 #1 S None : Saved.IShape",
            "Saved.TB`1 #0 T None :",
        };
        Equal(string.Join(" | ", wantRows), string.Join(" | ", rows.OrderBy(r => r, StringComparer.Ordinal)), "GenericParam rows");
        Equal(2, md.GetTableRowCount(TableIndex.GenericParamConstraint), "GenericParamConstraint rows");
        for (int i = 1; i <= md.GetTableRowCount(TableIndex.GenericParamConstraint); i++) {
            var c = md.GetGenericParameterConstraint(MetadataTokens.GenericParameterConstraintHandle(i));
            var owner = md.GetGenericParameter(c.Parameter);
            Expect(owner.GetConstraints().Contains(MetadataTokens.GenericParameterConstraintHandle(i)),
                   "constraint row " + i + " listed by its parameter");
        }

        var expectSigs = new Dictionary<string, string> {
            { "Saved.TB`1::.ctor", "void(!0)" }, { "Saved.TB`1::Get", "!0()" }, { "Saved.TB`1::Set", "void(!0)" },
            { "Saved.Gen::Pair", "!!0[](!!0,!!0)" }, { "Saved.Gen::NameOf", "string(!!0)" }, { "Saved.Gen::UseTB", "int32(int32)" },
        };
        var generic = new Dictionary<string, int> { { "Saved.Gen::Pair", 1 }, { "Saved.Gen::NameOf", 1 } };
        foreach (var kv in expectSigs) {
            string[] parts = kv.Key.Split(new[] { "::" }, StringSplitOptions.None);
            var th = FindType(md, "Saved", parts[0].Substring("Saved.".Length));
            if (!th.HasValue) {
                Fail("no type " + parts[0]);
                continue;
            }
            var m = Method(md, md.GetTypeDefinition(th.Value), parts[1]);
            if (!m.HasValue)
                continue;
            Equal(kv.Value, Sig(md, m.Value), kv.Key + " signature");
            var header = m.Value.DecodeSignature(sigs, null).Header;
            int count = generic.ContainsKey(kv.Key) ? generic[kv.Key] : 0;
            Equal(count > 0, header.IsGeneric, kv.Key + " signature's generic flag");
            Equal(count, m.Value.DecodeSignature(sigs, null).GenericParameterCount, kv.Key + " signature's generic count");
        }
        foreach (var kv in new Dictionary<string, string> { { "TB`1", "value=!0" }, { "Holder`2", "key=!0,shape=!1" } }) {
            var th = FindType(md, "Saved", kv.Key);
            if (!th.HasValue) {
                Fail("no type Saved." + kv.Key);
                continue;
            }
            var fs = md.GetTypeDefinition(th.Value).GetFields().Select(h => md.GetFieldDefinition(h))
                       .Select(f => md.GetString(f.Name) + "=" + f.DecodeSignature(sigs, null));
            Equal(kv.Value, string.Join(",", fs), "fields of Saved." + kv.Key);
        }

        var specs = new List<string>();
        for (int i = 1; i <= md.GetTableRowCount(TableIndex.TypeSpec); i++)
            specs.Add(md.GetTypeSpecification(MetadataTokens.TypeSpecificationHandle(i)).DecodeSignature(sigs, null));
        foreach (string want in new[] { "Saved.TB`1<int32>", "!!0" })
            Expect(specs.Contains(want), "a TypeSpec " + want);

        var methodSpecs = new List<string>();
        for (int i = 1; i <= md.GetTableRowCount(TableIndex.MethodSpec); i++)
            methodSpecs.Add(TokenName(md, 0x2B000000 | i));
        Equal("Saved.Gen::Pair<int32>", string.Join(",", methodSpecs), "MethodSpec rows");
        if (md.GetTableRowCount(TableIndex.MethodSpec) == 1)
            Equal(HandleKind.MethodDefinition, md.GetMethodSpecification(MetadataTokens.MethodSpecificationHandle(1)).Method.Kind,
                  "Pair<int32> instantiates the definition");

        // The members UseTB's IL names: TB<int>'s through a TypeSpec parent, with the definition's signatures.
        var gen = FindType(md, "Saved", "Gen");
        var useTB = gen.HasValue ? Method(md, md.GetTypeDefinition(gen.Value), "UseTB") : null;
        if (useTB.HasValue) {
            var body = pe.GetMethodBody(useTB.Value.RelativeVirtualAddress);
            var named = Tokens(body.GetILBytes()).Select(t => TokenName(md, t)).Distinct().OrderBy(x => x, StringComparer.Ordinal);
            Equal("Saved.Gen::Pair<int32> | Saved.TB`1<int32>::.ctor void(!0) | Saved.TB`1<int32>::Get !0() | "
                  + "Saved.TB`1<int32>::Set void(!0) | Saved.TB`1<int32>::value !0",
                  string.Join(" | ", named), "members UseTB's IL names");
            if (!body.LocalSignature.IsNil)
                Equal("Saved.TB`1<int32>", string.Join(",", md.GetStandaloneSignature(body.LocalSignature)
                                                              .DecodeLocalSignature(sigs, null)), "UseTB's locals");
            else if (strict)
                Fail("UseTB has its local");
        }
        // TB<T>'s own IL names its field through TB<!0>, so that code using TB<int> reads an int.
        var tbType = FindType(md, "Saved", "TB`1");
        foreach (string name in new[] { ".ctor", "Get", "Set" }) {
            var m = tbType.HasValue ? Method(md, md.GetTypeDefinition(tbType.Value), name) : null;
            if (!m.HasValue)
                continue;
            var named = Tokens(pe.GetMethodBody(m.Value.RelativeVirtualAddress).GetILBytes())
                        .Select(t => TokenName(md, t)).Where(n => n.StartsWith("Saved."));
            Equal("Saved.TB`1<!0>::value !0", string.Join(" | ", named), "the field TB`1::" + name + " names");
        }
    }

    // The tokens an IL stream carries, in order.
    static List<int> Tokens(byte[] il)
    {
        var tokens = new List<int>();
        int at = 0;
        while (at < il.Length) {
            OpCode op;
            if (il[at] == 0xFE) {
                op = TwoByte[il[at + 1]];
                at += 2;
            } else {
                op = OneByte[il[at]];
                at += 1;
            }
            switch (op.OperandType) {
            case OperandType.InlineNone: break;
            case OperandType.ShortInlineBrTarget: case OperandType.ShortInlineI: case OperandType.ShortInlineVar: at += 1; break;
            case OperandType.InlineVar: at += 2; break;
            case OperandType.InlineI8: case OperandType.InlineR: at += 8; break;
            case OperandType.InlineSwitch: at += 4 + 4 * (int) BitConverter.ToUInt32(il, at); break;
            case OperandType.InlineBrTarget: case OperandType.InlineI: case OperandType.ShortInlineR: at += 4; break;
            default:
                tokens.Add(BitConverter.ToInt32(il, at));
                at += 4;
                break;
            }
        }
        return tokens;
    }

    // A member, type or method instance token as text: MemberRefs carry their signature.
    static string TokenName(MetadataReader md, int token)
    {
        var sigs = new SigProvider(md);
        var h = MetadataTokens.EntityHandle(token);
        switch (h.Kind) {
        case HandleKind.MethodDefinition:
            return MemberName(md, md.GetMethodDefinition((MethodDefinitionHandle) h));
        case HandleKind.MemberReference: {
            var r = md.GetMemberReference((MemberReferenceHandle) h);
            string name = sigs.Name(r.Parent) + "::" + md.GetString(r.Name);
            if (r.GetKind() == MemberReferenceKind.Field)
                return name + " " + r.DecodeFieldSignature(sigs, null);
            var s = r.DecodeMethodSignature(sigs, null);
            return name + " " + s.ReturnType + "(" + string.Join(",", s.ParameterTypes) + ")";
        }
        case HandleKind.MethodSpecification: {
            var spec = md.GetMethodSpecification((MethodSpecificationHandle) h);
            string method = spec.Method.Kind == HandleKind.MethodDefinition
                ? MemberName(md, md.GetMethodDefinition((MethodDefinitionHandle) spec.Method))
                : TokenName(md, MetadataTokens.GetToken(spec.Method)).Split(' ')[0];
            return method + "<" + string.Join(",", spec.DecodeSignature(sigs, null)) + ">";
        }
        default:
            return sigs.Name(h);
        }
    }

    static readonly object[] InfoArgs = {
        true, 'x', (sbyte) -5, (byte) 200, (short) -300, (ushort) 60000, -70000, 4000000000u, -5000000000L,
        6000000000UL, 1.5f, 2.25, "text",
    };

    static void CheckInfo(CustomAttributeValue<string> v)
    {
        Equal(17, v.FixedArguments.Length, "Info's fixed arguments");
        if (v.FixedArguments.Length != 17)
            return;
        for (int i = 0; i < InfoArgs.Length; i++)
            Equal(InfoArgs[i], v.FixedArguments[i].Value, "Info argument " + i);
        Expect(((string) v.FixedArguments[13].Value ?? "").StartsWith("Saved.Square"), "Info's type argument names Saved.Square");
        Equal("Saved.Color", v.FixedArguments[14].Type, "Info's enum argument type");
        Equal(2, v.FixedArguments[14].Value, "Info's enum argument");
        Equal("int32", v.FixedArguments[15].Type, "Info's boxed argument type");
        Equal(42, v.FixedArguments[15].Value, "Info's boxed argument");
        var arr = v.FixedArguments[16].Value as ImmutableArray<CustomAttributeTypedArgument<string>>?;
        Equal("1,2,3", arr.HasValue ? string.Join(",", arr.Value.Select(a => a.Value)) : "null", "Info's array argument");
        var named = v.NamedArguments.ToDictionary(a => a.Name);
        Expect(named.ContainsKey("Note") && named["Note"].Kind == CustomAttributeNamedArgumentKind.Field
               && (string) named["Note"].Value == "named", "Info's named field");
        Expect(named.ContainsKey("Level") && named["Level"].Kind == CustomAttributeNamedArgumentKind.Property
               && (int) named["Level"].Value == 3, "Info's named property");
    }

    static void CheckMulti(PEReader pe, MetadataReader md, string dir, bool strict)
    {
        Equal("Multi", md.GetString(md.GetAssemblyDefinition().Name), "assembly name");
        Expect(FindType(md, "Multi", "Entry").HasValue, "Multi.Entry in the manifest module");

        // Files: the second module and the added one hold metadata, the linked file none; each hash is
        // the SHA-1 of the file as it lies next to the manifest.
        var files = md.AssemblyFiles.Select(h => md.GetAssemblyFile(h)).ToDictionary(f => md.GetString(f.Name));
        foreach (var kv in new Dictionary<string, bool> {
                     { "MultiPart.netmodule", true }, { "module-part.netmodule", true }, { "linked.txt", false } }) {
            if (!files.ContainsKey(kv.Key)) {
                Fail("no File row " + kv.Key);
                continue;
            }
            var f = files[kv.Key];
            Equal(kv.Value, f.ContainsMetadata, kv.Key + " contains metadata");
            byte[] want = SHA1.HashData(File.ReadAllBytes(Path.Combine(dir, kv.Key)));
            Expect(md.GetBlobBytes(f.HashValue).SequenceEqual(want), kv.Key + " hash is the SHA-1 of the file");
        }

        var resources = md.ManifestResources.Select(h => md.GetManifestResource(h)).ToDictionary(r => md.GetString(r.Name));
        Expect(resources.ContainsKey("embedded.bin") && resources.ContainsKey("linked.txt"), "both manifest resources");
        if (resources.ContainsKey("embedded.bin")) {
            var r = resources["embedded.bin"];
            Expect(r.Implementation.IsNil, "the embedded resource lies in the manifest module");
            var dirEntry = pe.PEHeaders.CorHeader.ResourcesDirectory;
            var blob = pe.GetSectionData(dirEntry.RelativeVirtualAddress).GetContent((int) r.Offset, 4 + 5).ToArray();
            Equal(5u, U32(blob, 0), "embedded resource length word");
            Expect(blob.Skip(4).SequenceEqual(new byte[] { 0x10, 0x20, 0x30, 0x40, 0x50 }), "embedded resource bytes");
        }
        if (resources.ContainsKey("linked.txt")) {
            var r = resources["linked.txt"];
            Equal(HandleKind.AssemblyFile, r.Implementation.Kind, "the linked resource's implementation");
            if (r.Implementation.Kind == HandleKind.AssemblyFile)
                Equal("linked.txt", md.GetString(md.GetAssemblyFile((AssemblyFileHandle) r.Implementation).Name), "linked resource file");
            Equal(0L, r.Offset, "linked resource offset");
        }

        // Exported types of both other modules; a forwarder to the core library (saved files only: the C#
        // shape has none).
        var exported = md.ExportedTypes.Select(h => md.GetExportedType(h)).ToList();
        Func<ExportedType, string> name = e => md.GetString(e.Namespace) + "." + md.GetString(e.Name);
        foreach (var kv in new Dictionary<string, string> {
                     { "Multi.Part.Helper", "MultiPart.netmodule" }, { "ModulePart.Piece", "module-part.netmodule" } }) {
            var e = exported.Where(x => name(x) == kv.Key).ToList();
            Equal(1, e.Count, "ExportedType " + kv.Key);
            if (e.Count == 1 && e[0].Implementation.Kind == HandleKind.AssemblyFile)
                Equal(kv.Value, md.GetString(md.GetAssemblyFile((AssemblyFileHandle) e[0].Implementation).Name),
                      kv.Key + " lives in");
            else if (e.Count == 1)
                Fail(kv.Key + " is exported from a File");
        }
        if (strict) {
            var fwd = exported.Where(x => name(x) == "System.Version").ToList();
            Equal(1, fwd.Count, "forwarder of System.Version");
            if (fwd.Count == 1) {
                Expect(fwd[0].IsForwarder, "System.Version is forwarded");
                Equal(HandleKind.AssemblyReference, fwd[0].Implementation.Kind, "the forwarder names an assembly");
                if (fwd[0].Implementation.Kind == HandleKind.AssemblyReference)
                    Equal("mscorlib", md.GetString(md.GetAssemblyReference((AssemblyReferenceHandle) fwd[0].Implementation).Name),
                          "forwarded to");
            }
        }
        CheckWin32(pe, strict);
    }

    // The .rsrc tree: type, name and language levels, leaves pointing at data by RVA.
    static void CheckWin32(PEReader pe, bool strict)
    {
        var dirEntry = pe.PEHeaders.PEHeader.ResourceTableDirectory;
        if (dirEntry.Size == 0) {
            Fail("no Win32 resources");
            return;
        }
        byte[] rsrc = pe.GetSectionData(dirEntry.RelativeVirtualAddress).GetContent(0, dirEntry.Size).ToArray();
        var leaves = new List<string>();
        var typeOrder = new List<uint>();
        Func<int, List<Tuple<uint, uint>>> entries = at => {
            int n = U16(rsrc, at + 12) + U16(rsrc, at + 14);
            var list = new List<Tuple<uint, uint>>();
            for (int i = 0; i < n; i++)
                list.Add(Tuple.Create(U32(rsrc, at + 16 + 8 * i), U32(rsrc, at + 20 + 8 * i)));
            return list;
        };
        foreach (var type in entries(0)) {
            typeOrder.Add(type.Item1);
            Expect((type.Item2 & 0x80000000) != 0, "a type entry names a directory");
            foreach (var name in entries((int) (type.Item2 & 0x7FFFFFFF))) {
                Expect((name.Item2 & 0x80000000) != 0, "a name entry names a directory");
                foreach (var lang in entries((int) (name.Item2 & 0x7FFFFFFF))) {
                    int leaf = (int) lang.Item2;
                    uint rva = U32(rsrc, leaf), size = U32(rsrc, leaf + 4);
                    int at = (int) (rva - (uint) dirEntry.RelativeVirtualAddress);
                    string data = at >= 0 && at + size <= rsrc.Length ? Encoding.ASCII.GetString(rsrc, at, (int) size) : "?";
                    leaves.Add(type.Item1 + "/" + name.Item1 + "/" + lang.Item1.ToString("X") + "=" + data);
                }
            }
        }
        var want = new[] { "4/7/0=menu-data", "10/1/409=orva-en", "10/1/407=orva-de" };
        if (strict) {
            Equal(string.Join(" ", want), string.Join(" ", leaves), "Win32 resources: types ascending, languages in array order");
        } else {
            Equal(string.Join(" ", want.OrderBy(s => s)), string.Join(" ", leaves.OrderBy(s => s)), "Win32 resources");
        }
    }

    // ---- a second reader: the metadata load context over our core library ----

    static void LoadAll(string dir, string corlib, bool strict)
    {
        var paths = new List<string> { corlib };
        foreach (string name in new[] { "Lib.dll", "Hello.exe", "Multi.dll" })
            paths.Add(Path.Combine(dir, name));
        using (var mlc = new MetadataLoadContext(new PathAssemblyResolver(paths), "mscorlib")) {
            foreach (string name in new[] { "Lib.dll", "Hello.exe", "Multi.dll" }) {
                current = "load context " + name;
                var a = mlc.LoadFromAssemblyPath(Path.Combine(dir, name));
                int members = 0;
                foreach (var m in a.GetModules())
                    foreach (var t in m.GetTypes())
                        members += Walk(t);
                Expect(members > 0, "members found");
                if (name == "Lib.dll")
                    CheckLibLoaded(a, mlc.CoreAssembly);
                if (name == "Hello.exe")
                    Equal("Main", a.EntryPoint == null ? null : a.EntryPoint.Name, "entry point");
                if (name == "Multi.dll") {
                    Equal(3, a.GetModules().Length, "modules of Multi");
                    Expect(a.GetType("Multi.Part.Helper") != null, "Multi.Part.Helper through the assembly");
                    Expect(a.GetType("ModulePart.Piece") != null, "ModulePart.Piece through the assembly");
                    var names = a.GetManifestResourceNames().OrderBy(s => s).ToArray();
                    Equal("embedded.bin,linked.txt", string.Join(",", names), "resource names");
                    var info = a.GetManifestResourceInfo("linked.txt");
                    Equal("linked.txt", info == null ? null : info.FileName, "linked resource file name");
                    using (var s = a.GetManifestResourceStream("embedded.bin")) {
                        var ms = new MemoryStream();
                        s.CopyTo(ms);
                        Equal("10-20-30-40-50", BitConverter.ToString(ms.ToArray()), "embedded resource through the load context");
                    }
                    if (strict)
                        Equal("System.Version", string.Join(",", a.GetForwardedTypes().Select(t => t.FullName)), "forwarded types");
                }
            }
        }
    }

    const BindingFlags All = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static | BindingFlags.Instance
                             | BindingFlags.DeclaredOnly;

    static int Walk(Type t)
    {
        int n = 0;
        t.GetCustomAttributesData().Select(c => c.ConstructorArguments.Count + c.NamedArguments.Count).Sum();
        foreach (var m in t.GetMembers(All)) {
            n++;
            foreach (var c in m.GetCustomAttributesData()) {
                foreach (var a in c.ConstructorArguments)
                    GC.KeepAlive(a.Value);
                foreach (var a in c.NamedArguments)
                    GC.KeepAlive(a.TypedValue.Value);
            }
            var mb = m as MethodBase;
            if (mb != null) {
                foreach (var p in mb.GetParameters())
                    GC.KeepAlive(p.ParameterType);
                var body = mb.GetMethodBody();
                if (body != null) {
                    GC.KeepAlive(body.GetILAsByteArray());
                    foreach (var l in body.LocalVariables)
                        GC.KeepAlive(l.LocalType);
                    foreach (var c in body.ExceptionHandlingClauses)
                        if (c.Flags == ExceptionHandlingClauseOptions.Clause)
                            GC.KeepAlive(c.CatchType);
                }
            }
            var f = m as FieldInfo;
            if (f != null && f.IsLiteral)
                GC.KeepAlive(f.GetRawConstantValue());
            var p2 = m as PropertyInfo;
            if (p2 != null)
                GC.KeepAlive(p2.GetAccessors(true));
            var e = m as EventInfo;
            if (e != null)
                GC.KeepAlive(e.GetAddMethod(true));
            var nt = m as Type;
            if (nt != null)
                n += Walk(nt);
        }
        return n;
    }

    static void CheckLibLoaded(Assembly a, Assembly core)
    {
        var square = a.GetType("Saved.Square");
        if (square == null) {
            Fail("Saved.Square");
            return;
        }
        Equal("Saved.IShape", string.Join(",", square.GetInterfaces().Select(i => i.FullName)), "Square's interfaces");
        Equal(4, square.GetField("Sides").GetRawConstantValue(), "Sides");
        Equal("lib", square.GetField("Label").GetRawConstantValue(), "Label");
        Expect(square.GetNestedType("Corner") != null, "nested Corner");
        var info = square.GetCustomAttributesData().Single();
        Equal("Saved.InfoAttribute", info.AttributeType.FullName, "attribute type");
        for (int i = 0; i < InfoArgs.Length; i++)
            Equal(InfoArgs[i], info.ConstructorArguments[i].Value, "loaded Info argument " + i);
        Equal("Saved.Square", (info.ConstructorArguments[13].Value as Type)?.FullName, "loaded Info type argument");
        Equal(2, info.ConstructorArguments[14].Value, "loaded Info enum argument");
        var arr = info.ConstructorArguments[16].Value as IEnumerable<CustomAttributeTypedArgument>;
        Equal("1,2,3", arr == null ? "null" : string.Join(",", arr.Select(x => x.Value)), "loaded Info array argument");
        Equal("Level=3,Note=named", string.Join(",", info.NamedArguments.Select(x => x.MemberName + "=" + x.TypedValue.Value)
                                                        .OrderBy(x => x, StringComparer.Ordinal)),
              "loaded Info named arguments");
        var guard = a.GetType("Saved.Tools").GetMethod("Guard").GetMethodBody();
        Equal("Clause,Finally", string.Join(",", guard.ExceptionHandlingClauses.Select(c => c.Flags)), "loaded Guard clauses");
        Equal("System.DivideByZeroException", guard.ExceptionHandlingClauses[0].CatchType.FullName, "loaded catch type");
        var sum = a.GetType("Saved.Tools").GetMethod("Sum").GetMethodBody();
        Equal("System.Int32,System.Int32", string.Join(",", sum.LocalVariables.Select(l => l.LocalType.FullName)), "loaded Sum locals");
        var pinvoke = a.GetType("Saved.Tools").GetMethod("GetPid");
        Expect((pinvoke.Attributes & MethodAttributes.PinvokeImpl) != 0, "loaded GetPid is a P/Invoke");
        var ev = square.GetEvent("Changed");
        Equal("add_Changed", ev == null ? null : ev.GetAddMethod().Name, "loaded event adder");

        // Generic definitions, their parameters and constraints, and an instance made over them.
        var tb = a.GetType("Saved.TB`1");
        var holder = a.GetType("Saved.Holder`2");
        var gen = a.GetType("Saved.Gen");
        if (tb == null || holder == null || gen == null) {
            Fail("Saved.TB`1, Saved.Holder`2 and Saved.Gen loaded");
            return;
        }
        Expect(tb.IsGenericTypeDefinition, "loaded TB`1 is a generic definition");
        Equal("T", string.Join(",", tb.GetGenericArguments().Select(g => g.Name)), "loaded TB`1's parameters");
        Expect(tb.GetField("value").FieldType == tb.GetGenericArguments()[0], "loaded TB`1.value is of type T");
        Type tbString = tb.MakeGenericType(core.GetType("System.String"));
        Equal("System.String", tbString.GetField("value").FieldType.FullName, "TB<string>.value through the load context");
        Equal("System.String", tbString.GetMethod("Get").ReturnType.FullName, "TB<string>.Get through the load context");
        var ks = holder.GetGenericArguments();
        Equal("K,S", string.Join(",", ks.Select(g => g.Name)), "loaded Holder`2's parameters");
        if (ks.Length == 2) {
            Equal(GenericParameterAttributes.ReferenceTypeConstraint, ks[0].GenericParameterAttributes, "loaded K's attributes");
            Equal("", string.Join(",", ks[0].GetGenericParameterConstraints().Select(c => c.FullName)), "loaded K's constraints");
            Equal("Saved.IShape", string.Join(",", ks[1].GetGenericParameterConstraints().Select(c => c.FullName)),
                  "loaded S's constraints");
        }
        var nameOf = gen.GetMethod("NameOf");
        var pair = gen.GetMethod("Pair");
        Expect(nameOf.IsGenericMethodDefinition && pair.IsGenericMethodDefinition, "loaded generic method definitions");
        var s = nameOf.GetGenericArguments().Single();
        Equal("Saved.IShape", string.Join(",", s.GetGenericParameterConstraints().Select(c => c.FullName)), "loaded NameOf's constraint");
        Expect(nameOf.GetParameters()[0].ParameterType == s && s.DeclaringMethod == nameOf, "loaded NameOf takes its MVAR");
        var pu = pair.GetGenericArguments().Single();
        Expect(pair.ReturnType.GetElementType() == pu && pair.GetParameters().All(p => p.ParameterType == pu),
               "loaded Pair over its MVAR");
        var locals = gen.GetMethod("UseTB").GetMethodBody().LocalVariables;
        if (locals.Count > 0)
            Expect(locals[0].LocalType.IsConstructedGenericType && locals[0].LocalType.GetGenericTypeDefinition() == tb
                   && locals[0].LocalType.GetGenericArguments()[0].FullName == "System.Int32", "loaded UseTB's local is TB<int>");
    }

    // ---- two saves: only the time stamp, the MVID and hashes of differing module files change ----

    static void CompareSaves(string a, string b)
    {
        current = Path.GetFileName(a);
        byte[] x = File.ReadAllBytes(a), y = File.ReadAllBytes(b);
        Equal(x.Length, y.Length, "length of both saves");
        if (x.Length != y.Length)
            return;
        var allowed = new List<Tuple<int, int>>();
        Guid mvidA, mvidB;
        using (var pa = new PEReader(new MemoryStream(x)))
        using (var pb = new PEReader(new MemoryStream(y))) {
            allowed.Add(Tuple.Create(pa.PEHeaders.CoffHeaderStartOffset + 4, 4));
            var ma = Reader(pa);
            mvidA = ma.GetGuid(ma.GetModuleDefinition().Mvid);
            mvidB = Reader(pb).GetGuid(Reader(pb).GetModuleDefinition().Mvid);
            int metaAt = pa.PEHeaders.MetadataStartOffset;
            int guidAt = metaAt + ma.GetHeapMetadataOffset(HeapIndex.Guid);
            int mvidIndex = MetadataTokens.GetHeapOffset(ma.GetModuleDefinition().Mvid);
            allowed.Add(Tuple.Create(guidAt + (mvidIndex - 1) * 16, 16));
            // A File row's hash follows its file: where the module file itself differs, so does the hash.
            string dirA = Path.GetDirectoryName(a), dirB = Path.GetDirectoryName(b);
            foreach (var h in ma.AssemblyFiles) {
                var f = ma.GetAssemblyFile(h);
                string name = ma.GetString(f.Name);
                if (File.ReadAllBytes(Path.Combine(dirA, name)).SequenceEqual(File.ReadAllBytes(Path.Combine(dirB, name))))
                    continue;
                int blobAt = metaAt + ma.GetHeapMetadataOffset(HeapIndex.Blob) + MetadataTokens.GetHeapOffset(f.HashValue);
                allowed.Add(Tuple.Create(blobAt + 1, 20));
            }
        }
        Expect(mvidA != mvidB, "each save has its own MVID");
        for (int i = 0; i < x.Length; i++) {
            if (x[i] == y[i] || allowed.Any(r => i >= r.Item1 && i < r.Item1 + r.Item2))
                continue;
            Fail("the saves differ at file offset 0x" + i.ToString("X"));
            return;
        }
    }

    // ---- decoding providers ----

    class SigProvider : ISignatureTypeProvider<string, object>
    {
        readonly MetadataReader md;
        public SigProvider() { }
        public SigProvider(MetadataReader md) { this.md = md; }

        public string Name(EntityHandle h)
        {
            switch (h.Kind) {
            case HandleKind.TypeDefinition: return GetTypeFromDefinition(md, (TypeDefinitionHandle) h, 0);
            case HandleKind.TypeReference: return GetTypeFromReference(md, (TypeReferenceHandle) h, 0);
            case HandleKind.TypeSpecification: return md.GetTypeSpecification((TypeSpecificationHandle) h).DecodeSignature(this, null);
            }
            return "?";
        }

        public string GetArrayType(string e, ArrayShape s) { return e + "[" + new string(',', s.Rank - 1) + "]"; }
        public string GetByReferenceType(string e) { return e + "&"; }
        public string GetFunctionPointerType(MethodSignature<string> s) { return "method"; }
        public string GetGenericInstantiation(string g, ImmutableArray<string> a) { return g + "<" + string.Join(",", a) + ">"; }
        public string GetGenericMethodParameter(object c, int i) { return "!!" + i; }
        public string GetGenericTypeParameter(object c, int i) { return "!" + i; }
        public string GetModifiedType(string m, string u, bool r) { return u + " modopt(" + m + ")"; }
        public string GetPinnedType(string e) { return e + " pinned"; }
        public string GetPointerType(string e) { return e + "*"; }
        public string GetSZArrayType(string e) { return e + "[]"; }

        public string GetPrimitiveType(PrimitiveTypeCode c)
        {
            switch (c) {
            case PrimitiveTypeCode.Void: return "void";
            case PrimitiveTypeCode.Boolean: return "bool";
            case PrimitiveTypeCode.Int32: return "int32";
            case PrimitiveTypeCode.String: return "string";
            case PrimitiveTypeCode.Object: return "object";
            }
            return c.ToString().ToLowerInvariant();
        }

        public string GetTypeFromDefinition(MetadataReader r, TypeDefinitionHandle h, byte k) { return TypeName(r, h); }

        public string GetTypeFromReference(MetadataReader r, TypeReferenceHandle h, byte k)
        {
            var t = r.GetTypeReference(h);
            string ns = r.GetString(t.Namespace);
            return (ns.Length == 0 ? "" : ns + ".") + r.GetString(t.Name);
        }

        public string GetTypeFromSpecification(MetadataReader r, object c, TypeSpecificationHandle h, byte k)
        {
            return r.GetTypeSpecification(h).DecodeSignature(this, c);
        }
    }

    class AttrProvider : ICustomAttributeTypeProvider<string>
    {
        public string GetPrimitiveType(PrimitiveTypeCode c) { return new SigProvider().GetPrimitiveType(c); }
        public string GetSystemType() { return "System.Type"; }
        public string GetSZArrayType(string e) { return e + "[]"; }
        public string GetTypeFromDefinition(MetadataReader r, TypeDefinitionHandle h, byte k) { return TypeName(r, h); }
        public string GetTypeFromReference(MetadataReader r, TypeReferenceHandle h, byte k) { return new SigProvider().GetTypeFromReference(r, h, k); }
        public string GetTypeFromSerializedName(string name) { return name; }
        public bool IsSystemType(string t) { return t == "System.Type"; }

        // Enums the attributes use: Saved.Color and the class library's int-based ones.
        public PrimitiveTypeCode GetUnderlyingEnumType(string t) { return PrimitiveTypeCode.Int32; }
    }
}
