// What the debugger's TYPE and METHOD sets must answer about a fixture, read independently with
// System.Reflection.Metadata: every type definition with its fields, methods (flags, tokens,
// parameters, IL, clauses, local types, the meaning of every token operand), properties,
// interfaces and custom attributes, printed as JSON.
//
//   dotnet TypeDump.dll <fixture> <core library>
//
// Types are named by identity, never by name text: "<assembly>:0x<TypeDef token>", then "<...>"
// for generic arguments, "[]" or "[rank]" for arrays and "*" for pointers; a generic parameter is
// "gp:<name>" (the agent reports no token for one). By-reference and modifiers are dropped: the
// agent describes the class of a type. Members are "<type>::0x<token>", generic method instances
// with their arguments. A parameter that no generic context names is "gp:<position>", as an
// unowned parameter is named at run time.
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
using System.Text;
using System.Text.Json;
using Orva.Tools;

sealed class Asm
{
    public string Name;
    public MetadataReader Md;
    public TypeText Text;
    public Dictionary<string, TypeDefinitionHandle> ByName = new Dictionary<string, TypeDefinitionHandle>();
}

sealed class Ids : ISignatureTypeProvider<string, GenericNames>, ICustomAttributeTypeProvider<string>
{
    readonly Asm self, core;
    readonly List<Asm> all;

    public Ids(Asm self, Asm core)
    {
        this.self = self;
        this.core = core;
        all = new List<Asm> { self, core };
    }

    public static string Of(Asm a, TypeDefinitionHandle h) => a.Name + ":0x" + MetadataTokens.GetToken(h).ToString("x8");

    public Asm AsmOf(string id) => all.First(a => id.StartsWith(a.Name + ":"));

    public TypeDefinitionHandle DefOf(string id)
        => MetadataTokens.TypeDefinitionHandle(Convert.ToInt32(id.Substring(id.IndexOf(':') + 3, 8), 16) & 0xFFFFFF);

    public string Core(string name) => Of(core, core.ByName[name]);

    public string Named(string name)
    {
        foreach (Asm a in all)
            if (a.ByName.TryGetValue(name, out TypeDefinitionHandle h))
                return Of(a, h);
        throw new InvalidOperationException("no type " + name);
    }

    static readonly Dictionary<PrimitiveTypeCode, string> primitives = new Dictionary<PrimitiveTypeCode, string> {
        { PrimitiveTypeCode.Void, "System.Void" }, { PrimitiveTypeCode.Boolean, "System.Boolean" },
        { PrimitiveTypeCode.Char, "System.Char" }, { PrimitiveTypeCode.SByte, "System.SByte" },
        { PrimitiveTypeCode.Byte, "System.Byte" }, { PrimitiveTypeCode.Int16, "System.Int16" },
        { PrimitiveTypeCode.UInt16, "System.UInt16" }, { PrimitiveTypeCode.Int32, "System.Int32" },
        { PrimitiveTypeCode.UInt32, "System.UInt32" }, { PrimitiveTypeCode.Int64, "System.Int64" },
        { PrimitiveTypeCode.UInt64, "System.UInt64" }, { PrimitiveTypeCode.Single, "System.Single" },
        { PrimitiveTypeCode.Double, "System.Double" }, { PrimitiveTypeCode.String, "System.String" },
        { PrimitiveTypeCode.Object, "System.Object" }, { PrimitiveTypeCode.IntPtr, "System.IntPtr" },
        { PrimitiveTypeCode.UIntPtr, "System.UIntPtr" }, { PrimitiveTypeCode.TypedReference, "System.TypedReference" },
    };

    public string GetPrimitiveType(PrimitiveTypeCode code) => Core(primitives[code]);
    public string GetTypeFromDefinition(MetadataReader reader, TypeDefinitionHandle handle, byte rawTypeKind)
        => Of(all.First(a => a.Md == reader), handle);
    public string GetTypeFromReference(MetadataReader reader, TypeReferenceHandle handle, byte rawTypeKind)
        => Named(all.First(a => a.Md == reader).Text.Name(handle));
    public string GetTypeFromSpecification(MetadataReader reader, GenericNames ctx, TypeSpecificationHandle handle, byte rawTypeKind)
        => reader.GetTypeSpecification(handle).DecodeSignature(this, ctx);
    public string GetSZArrayType(string elementType) => elementType + "[]";
    public string GetArrayType(string elementType, ArrayShape shape)
        => elementType + (shape.Rank == 1 ? "[]" : "[" + shape.Rank + "]");
    public string GetByReferenceType(string elementType) => elementType;
    public string GetPointerType(string elementType) => elementType + "*";
    public string GetPinnedType(string elementType) => elementType;
    public string GetModifiedType(string modifier, string unmodifiedType, bool isRequired) => unmodifiedType;
    public string GetGenericInstantiation(string genericType, ImmutableArray<string> typeArguments)
        => genericType + "<" + string.Join(",", typeArguments) + ">";
    public string GetGenericTypeParameter(GenericNames ctx, int index)
        => "gp:" + (index < ctx.TypeParams.Length ? ctx.TypeParams[index] : index.ToString());
    public string GetGenericMethodParameter(GenericNames ctx, int index)
        => "gp:" + (index < ctx.MethodParams.Length ? ctx.MethodParams[index] : index.ToString());
    public string GetFunctionPointerType(MethodSignature<string> signature) => Core("System.IntPtr");

    public string GetSystemType() => Core("System.Type");
    public bool IsSystemType(string type) => type == GetSystemType();
    public string GetTypeFromSerializedName(string name)
    {
        int i = 0;
        return ParseName(name, ref i);
    }

    // A serialized type name: "Ns.Outer+Inner`1[[Arg, Asm],[...]][]", assembly parts ignored.
    string ParseName(string s, ref int i)
    {
        int start = i;
        while (i < s.Length && s[i] != '[' && s[i] != ']' && s[i] != ',')
            i++;
        string id = Named(s.Substring(start, i - start).Trim().Replace('+', '/'));
        if (i + 1 < s.Length && s[i] == '[' && s[i + 1] == '[') {
            var args = new List<string>();
            i++;
            while (true) {
                i++;
                args.Add(ParseName(s, ref i));
                for (int depth = 0; !(s[i] == ']' && depth == 0); i++)
                    depth += s[i] == '[' ? 1 : s[i] == ']' ? -1 : 0;
                i++;
                if (s[i++] != ',')
                    break;
            }
            id += "<" + string.Join(",", args) + ">";
        }
        while (i + 1 < s.Length && s[i] == '[' && s[i + 1] == ']') {
            id += "[]";
            i += 2;
        }
        return id;
    }

    public PrimitiveTypeCode GetUnderlyingEnumType(string type)
    {
        Asm a = AsmOf(type);
        TypeDefinition td = a.Md.GetTypeDefinition(DefOf(type));
        foreach (FieldDefinitionHandle fh in td.GetFields()) {
            FieldDefinition f = a.Md.GetFieldDefinition(fh);
            if ((f.Attributes & FieldAttributes.Static) == 0)
                return PrimitiveOf(f.DecodeSignature(this, GenericNames.None));
        }
        throw new InvalidOperationException("no enum " + type);
    }

    public PrimitiveTypeCode PrimitiveOf(string id)
    {
        foreach (var kv in primitives)
            if (Core(kv.Value) == id)
                return kv.Key;
        throw new InvalidOperationException("not primitive " + id);
    }

    public bool IsEnum(string id)
    {
        if (!all.Any(a => id.StartsWith(a.Name + ":")) || id.Contains('<') || id.EndsWith("]") || id.EndsWith("*"))
            return false;
        Asm a = AsmOf(id);
        EntityHandle b = a.Md.GetTypeDefinition(DefOf(id)).BaseType;
        return !b.IsNil && BaseId(a, b) == Core("System.Enum");
    }

    public string BaseId(Asm a, EntityHandle h)
    {
        switch (h.Kind) {
        case HandleKind.TypeDefinition: return Of(a, (TypeDefinitionHandle)h);
        case HandleKind.TypeReference: return GetTypeFromReference(a.Md, (TypeReferenceHandle)h, 0);
        default: return null;
        }
    }
}

static class TypeDump
{
    static Asm self, core;
    static Ids ids;
    static PEReader selfPe;

    static Asm Open(string path, string name)
    {
        var pe = new PEReader(File.OpenRead(path));
        var a = new Asm { Name = name, Md = pe.GetMetadataReader() };
        a.Text = new TypeText(a.Md);
        foreach (TypeDefinitionHandle h in a.Md.TypeDefinitions)
            a.ByName[a.Text.Name(h)] = h;
        return a;
    }

    static int Main(string[] args)
    {
        self = Open(args[0], "TypeFixture");
        selfPe = new PEReader(File.OpenRead(args[0]));
        core = Open(args[1], "mscorlib");
        ids = new Ids(self, core);
        var types = new List<object>();
        foreach (TypeDefinitionHandle h in self.Md.TypeDefinitions) {
            if (MetadataTokens.GetToken(h) == 0x02000001)
                continue; // <Module>
            types.Add(DumpType(h));
        }
        Console.Write(JsonSerializer.Serialize(types, new JsonSerializerOptions { WriteIndented = true }));
        return 0;
    }

    static string[] Names(GenericParameterHandleCollection ps)
        => ps.Select(p => self.Md.GetString(self.Md.GetGenericParameter(p).Name)).ToArray();

    static object DumpType(TypeDefinitionHandle h)
    {
        MetadataReader md = self.Md;
        TypeDefinition td = md.GetTypeDefinition(h);
        var ctx = new GenericNames(Names(td.GetGenericParameters()), null);
        var fields = new List<object>();
        foreach (FieldDefinitionHandle fh in td.GetFields()) {
            FieldDefinition f = md.GetFieldDefinition(fh);
            fields.Add(new Dictionary<string, object> {
                ["name"] = md.GetString(f.Name), ["type"] = f.DecodeSignature(ids, ctx), ["attrs"] = (int)f.Attributes,
                ["cattrs"] = Attrs(f.GetCustomAttributes()) });
        }
        var methods = new List<object>();
        foreach (MethodDefinitionHandle mh in td.GetMethods())
            methods.Add(DumpMethod(td, ctx, mh));
        var props = new List<object>();
        foreach (PropertyDefinitionHandle ph in td.GetProperties()) {
            PropertyDefinition p = md.GetPropertyDefinition(ph);
            PropertyAccessors acc = p.GetAccessors();
            props.Add(new Dictionary<string, object> {
                ["name"] = md.GetString(p.Name), ["attrs"] = (int)p.Attributes,
                ["get"] = acc.Getter.IsNil ? 0 : MetadataTokens.GetToken(acc.Getter),
                ["set"] = acc.Setter.IsNil ? 0 : MetadataTokens.GetToken(acc.Setter),
                ["cattrs"] = Attrs(p.GetCustomAttributes()) });
        }
        var interfaces = new SortedSet<string>(StringComparer.Ordinal);
        Interfaces(self, h, ctx, interfaces, true);
        return new Dictionary<string, object> {
            ["token"] = MetadataTokens.GetToken(h),
            ["lookup"] = self.Text.Name(h).Replace('/', '+'),
            ["namespace"] = md.GetString(td.Namespace),
            ["name"] = md.GetString(td.Name),
            ["attrs"] = (int)td.Attributes,
            ["parent"] = td.BaseType.IsNil ? null : Ref(self, td.BaseType, ctx),
            ["nested"] = td.GetNestedTypes().Select(n => MetadataTokens.GetToken(n)).ToArray(),
            ["generic_params"] = ctx.TypeParams,
            ["fields"] = fields,
            ["methods"] = methods,
            ["properties"] = props,
            ["interfaces"] = interfaces.ToArray(),
            ["cattrs"] = Attrs(td.GetCustomAttributes()),
        };
    }

    static string Ref(Asm a, EntityHandle h, GenericNames ctx)
    {
        switch (h.Kind) {
        case HandleKind.TypeSpecification:
            return a.Md.GetTypeSpecification((TypeSpecificationHandle)h).DecodeSignature(ids, ctx);
        default:
            return ids.BaseId(a, h);
        }
    }

    // Every interface of the type and its bases, transitively, as the class's own instantiation
    // names them (the fixture's generic classes implement none).
    static void Interfaces(Asm a, TypeDefinitionHandle h, GenericNames ctx, SortedSet<string> into, bool withBases)
    {
        TypeDefinition td = a.Md.GetTypeDefinition(h);
        foreach (InterfaceImplementationHandle ih in td.GetInterfaceImplementations()) {
            string id = Ref(a, a.Md.GetInterfaceImplementation(ih).Interface, ctx);
            if (!into.Add(id))
                continue;
            string def = id.Contains('<') ? id.Substring(0, id.IndexOf('<')) : id;
            Asm ia = ids.AsmOf(def);
            // Interfaces of an instantiated interface are named by its definition's parameters.
            if (!id.Contains('<'))
                Interfaces(ia, ids.DefOf(def), GenericNames.None, into, false);
        }
        if (withBases && !td.BaseType.IsNil) {
            string b = Ref(a, td.BaseType, ctx);
            if (b != null && !b.Contains('<'))
                Interfaces(ids.AsmOf(b), ids.DefOf(b), GenericNames.None, into, true);
        }
    }

    static object DumpMethod(TypeDefinition owner, GenericNames typeCtx, MethodDefinitionHandle mh)
    {
        MetadataReader md = self.Md;
        MethodDefinition m = md.GetMethodDefinition(mh);
        var ctx = new GenericNames(typeCtx.TypeParams, Names(m.GetGenericParameters()));
        MethodSignature<string> sig = m.DecodeSignature(ids, ctx);
        var names = new string[sig.ParameterTypes.Length];
        for (int i = 0; i < names.Length; i++)
            names[i] = "";
        foreach (ParameterHandle ph in m.GetParameters()) {
            Parameter p = md.GetParameter(ph);
            if (p.SequenceNumber >= 1 && p.SequenceNumber <= names.Length)
                names[p.SequenceNumber - 1] = md.GetString(p.Name);
        }
        var result = new Dictionary<string, object> {
            ["token"] = MetadataTokens.GetToken(mh),
            ["name"] = md.GetString(m.Name),
            ["flags"] = (int)m.Attributes,
            ["iflags"] = (int)m.ImplAttributes,
            ["callconv"] = (int)sig.Header.CallingConvention,
            ["generic_params"] = sig.GenericParameterCount,
            ["ret"] = sig.ReturnType,
            ["params"] = sig.ParameterTypes.ToArray(),
            ["param_names"] = names,
            ["cattrs"] = Attrs(m.GetCustomAttributes()),
            ["body"] = null,
        };
        if (m.RelativeVirtualAddress == 0)
            return result;
        MethodBodyBlock body = selfPe.GetMethodBody(m.RelativeVirtualAddress);
        byte[] il = body.GetILBytes();
        var clauses = body.ExceptionRegions.Select(r => new object[] {
            (int)r.Kind, r.TryOffset, r.TryLength, r.HandlerOffset, r.HandlerLength,
            r.Kind == ExceptionRegionKind.Catch ? (object)Ref(self, r.CatchType, ctx)
            : r.Kind == ExceptionRegionKind.Filter ? r.FilterOffset : null }).ToArray();
        string[] locals = body.LocalSignature.IsNil ? new string[0]
            : md.GetStandaloneSignature(body.LocalSignature).DecodeLocalSignature(ids, ctx).ToArray();
        result["body"] = new Dictionary<string, object> {
            ["il"] = Convert.ToHexString(il).ToLowerInvariant(),
            ["clauses"] = clauses,
            ["locals"] = locals,
            ["tokens"] = Tokens(il, ctx),
        };
        return result;
    }

    // Every token operand of a body with what ldtoken (no generic context) makes of it.
    static List<object> Tokens(byte[] il, GenericNames ctx)
    {
        var one = new Dictionary<short, OpCode>();
        var two = new Dictionary<short, OpCode>();
        foreach (var f in typeof(OpCodes).GetFields(BindingFlags.Public | BindingFlags.Static)) {
            var op = (OpCode)f.GetValue(null);
            (op.Size == 1 ? one : two)[unchecked((short)(op.Value & 0xFF))] = op;
        }
        var found = new List<object>();
        for (int i = 0; i < il.Length;) {
            int at = i;
            OpCode op = il[i] == 0xFE ? two[il[i + 1]] : one[il[i]];
            i += op.Size;
            int size;
            switch (op.OperandType) {
            case OperandType.InlineNone: size = 0; break;
            case OperandType.ShortInlineBrTarget: case OperandType.ShortInlineI: case OperandType.ShortInlineVar: size = 1; break;
            case OperandType.InlineVar: size = 2; break;
            case OperandType.InlineI8: case OperandType.InlineR: size = 8; break;
            case OperandType.InlineSwitch: size = 4 + 4 * BitConverter.ToInt32(il, i); break;
            default: size = 4; break;
            }
            switch (op.OperandType) {
            case OperandType.InlineTok: case OperandType.InlineType: case OperandType.InlineMethod:
            case OperandType.InlineField: case OperandType.InlineString:
                int token = BitConverter.ToInt32(il, i);
                found.Add(Resolve(token, ctx, at));
                break;
            }
            i += size;
        }
        return found;
    }

    static object Resolve(int token, GenericNames ctx, int at)
    {
        MetadataReader md = self.Md;
        EntityHandle h = (token >> 24) == 0x70 ? default : MetadataTokens.EntityHandle(token);
        object kind, target;
        string owner = null; // a field's class, by name for the client to look up
        if ((token >> 24) == 0x70) {
            kind = 0;
            target = md.GetUserString(MetadataTokens.UserStringHandle(token & 0xFFFFFF));
        } else if (h.Kind == HandleKind.TypeDefinition || h.Kind == HandleKind.TypeReference || h.Kind == HandleKind.TypeSpecification) {
            kind = 1;
            target = Ref(self, h, GenericNames.None);
        } else if (h.Kind == HandleKind.FieldDefinition) {
            kind = 2;
            FieldDefinition f = md.GetFieldDefinition((FieldDefinitionHandle)h);
            target = Ids.Of(self, f.GetDeclaringType()) + "::" + md.GetString(f.Name);
            owner = self.Text.Name(f.GetDeclaringType());
        } else if (h.Kind == HandleKind.MethodDefinition) {
            kind = 3;
            target = Ids.Of(self, md.GetMethodDefinition((MethodDefinitionHandle)h).GetDeclaringType()) + "::0x" + token.ToString("x8");
        } else if (h.Kind == HandleKind.MemberReference) {
            MemberReference r = md.GetMemberReference((MemberReferenceHandle)h);
            string ownerId = Ref(self, r.Parent, GenericNames.None);
            if (r.GetKind() == MemberReferenceKind.Field) {
                kind = 2;
                target = ownerId + "::" + md.GetString(r.Name);
                Asm a = ids.AsmOf(ownerId);
                owner = a.Text.Name(ids.DefOf(ownerId));
            } else {
                kind = 3;
                target = ownerId + "::0x" + MemberToken(ownerId, md.GetString(r.Name), r.DecodeMethodSignature(ids, GenericNames.None)).ToString("x8");
            }
        } else if (h.Kind == HandleKind.MethodSpecification) {
            kind = 3;
            MethodSpecification s = md.GetMethodSpecification((MethodSpecificationHandle)h);
            var inner = (Dictionary<string, object>)Resolve(MetadataTokens.GetToken(s.Method), ctx, at);
            target = (string)inner["target"] + "<" + string.Join(",", s.DecodeSignature(ids, GenericNames.None)) + ">";
        } else {
            throw new InvalidOperationException("token 0x" + token.ToString("x8"));
        }
        var d = new Dictionary<string, object> { ["il"] = at, ["token"] = token, ["kind"] = kind, ["target"] = target };
        if (owner != null)
            d["owner"] = owner.Replace('/', '+');
        return d;
    }

    // The MethodDef a member reference names: same name, parameter count and types, in the
    // referenced type or its bases.
    static int MemberToken(string owner, string name, MethodSignature<string> sig)
    {
        string def = owner.Contains('<') ? owner.Substring(0, owner.IndexOf('<')) : owner;
        while (def != null) {
            Asm a = ids.AsmOf(def);
            TypeDefinition td = a.Md.GetTypeDefinition(ids.DefOf(def));
            foreach (MethodDefinitionHandle mh in td.GetMethods()) {
                MethodDefinition m = a.Md.GetMethodDefinition(mh);
                if (a.Md.GetString(m.Name) != name)
                    continue;
                MethodSignature<string> msig = m.DecodeSignature(ids, GenericNames.None);
                if (msig.ParameterTypes.SequenceEqual(sig.ParameterTypes) && msig.ReturnType == sig.ReturnType
                    && msig.GenericParameterCount == sig.GenericParameterCount)
                    return MetadataTokens.GetToken(mh);
            }
            def = td.BaseType.IsNil ? null : ids.BaseId(a, td.BaseType);
        }
        throw new InvalidOperationException("no " + name + " in " + owner);
    }

    // Custom attributes as the agent sends them: the constructor, then each argument by the
    // declared type it is written as.
    static List<object> Attrs(CustomAttributeHandleCollection handles)
    {
        var list = new List<object>();
        foreach (CustomAttributeHandle ch in handles) {
            CustomAttribute ca = self.Md.GetCustomAttribute(ch);
            string ctor;
            MethodSignature<string> csig;
            if (ca.Constructor.Kind == HandleKind.MethodDefinition) {
                MethodDefinition m = self.Md.GetMethodDefinition((MethodDefinitionHandle)ca.Constructor);
                ctor = Ids.Of(self, m.GetDeclaringType()) + "::0x" + MetadataTokens.GetToken(ca.Constructor).ToString("x8");
                csig = m.DecodeSignature(ids, GenericNames.None);
            } else {
                MemberReference r = self.Md.GetMemberReference((MemberReferenceHandle)ca.Constructor);
                string owner = Ref(self, r.Parent, GenericNames.None);
                csig = r.DecodeMethodSignature(ids, GenericNames.None);
                ctor = owner + "::0x" + MemberToken(owner, ".ctor", csig).ToString("x8");
            }
            CustomAttributeValue<string> v = ca.DecodeValue(ids);
            var named = new List<object>();
            foreach (CustomAttributeNamedArgument<string> n in v.NamedArguments)
                named.Add(new object[] { n.Kind == CustomAttributeNamedArgumentKind.Property ? "T" : "S", n.Name, Value(n.Type, n.Type, n.Value) });
            list.Add(new Dictionary<string, object> {
                ["ctor"] = ctor,
                ["args"] = v.FixedArguments.Select((a, i) => Value(csig.ParameterTypes[i], a.Type, a.Value)).ToArray(),
                ["named"] = named,
            });
        }
        return list;
    }

    // One argument as written for a parameter of type declared: a Type value as its type, a
    // string with its text, a primitive or an enum by element type code and value, a boxed
    // primitive in an object parameter as the box's value, anything else as an object.
    static object Value(string declared, string actual, object value)
    {
        if (value == null)
            return new Dictionary<string, object> { ["k"] = "null" };
        if (declared == ids.GetSystemType() || (declared == ids.Core("System.Object") && actual == ids.GetSystemType()))
            return new Dictionary<string, object> { ["k"] = "type", ["id"] = (string)value };
        string kind = "prim";
        if (declared == ids.Core("System.Object")) {
            if (value is string t)
                return new Dictionary<string, object> { ["k"] = "string", ["v"] = t };
            if (!(value is IConvertible))
                return new Dictionary<string, object> { ["k"] = "object" };
            kind = "boxed";
            declared = actual;
        }
        bool isEnum = ids.IsEnum(declared);
        PrimitiveTypeCode code;
        if (isEnum) {
            code = ids.GetUnderlyingEnumType(declared);
            kind = "enum";
        } else if (declared == ids.Core("System.String")) {
            return new Dictionary<string, object> { ["k"] = "string", ["v"] = (string)value };
        } else {
            try {
                code = ids.PrimitiveOf(declared);
            } catch (InvalidOperationException) {
                return new Dictionary<string, object> { ["k"] = "object" };
            }
        }
        var d = new Dictionary<string, object> { ["k"] = kind, ["tag"] = (int)code };
        if (kind != "prim")
            d["type"] = declared;
        d["v"] = value is char c ? (object)(int)c : value is bool b ? (b ? 1 : 0) : value;
        return d;
    }
}
