// Shared by the corlib check and the oracle (both run on the SDK's runtime): names of types and
// signatures as text, in the form the runtime writes parameter descriptions of internal-call
// keys ("int", "intptr", "byte[]", "System.IO.OrvaIOError&", nested types as "Outer/Inner").
using System;
using System.Collections.Generic;
using System.Collections.Immutable;
using System.Linq;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Text;

namespace Orva.Tools
{
    // Generic context of a signature: the names of the type's and the method's parameters.
    public sealed class GenericNames
    {
        public static readonly GenericNames None = new GenericNames(null, null);
        public readonly string[] TypeParams;
        public readonly string[] MethodParams;

        public GenericNames(string[] typeParams, string[] methodParams)
        {
            TypeParams = typeParams ?? Array.Empty<string>();
            MethodParams = methodParams ?? Array.Empty<string>();
        }

        public static GenericNames For(MetadataReader md, TypeDefinitionHandle type, MethodDefinitionHandle method)
        {
            string[] tp = null, mp = null;
            if (!type.IsNil)
                tp = md.GetTypeDefinition(type).GetGenericParameters()
                    .Select(h => md.GetString(md.GetGenericParameter(h).Name)).ToArray();
            if (!method.IsNil)
                mp = md.GetMethodDefinition(method).GetGenericParameters()
                    .Select(h => md.GetString(md.GetGenericParameter(h).Name)).ToArray();
            return new GenericNames(tp, mp);
        }
    }

    public sealed class TypeText : ISignatureTypeProvider<string, GenericNames>, ICustomAttributeTypeProvider<string>
    {
        private readonly MetadataReader md;

        public TypeText(MetadataReader reader)
        {
            md = reader;
        }

        public static string PrimitiveName(PrimitiveTypeCode code)
        {
            switch (code) {
            case PrimitiveTypeCode.Void: return "void";
            case PrimitiveTypeCode.Boolean: return "bool";
            case PrimitiveTypeCode.Char: return "char";
            case PrimitiveTypeCode.SByte: return "sbyte";
            case PrimitiveTypeCode.Byte: return "byte";
            case PrimitiveTypeCode.Int16: return "int16";
            case PrimitiveTypeCode.UInt16: return "uint16";
            case PrimitiveTypeCode.Int32: return "int";
            case PrimitiveTypeCode.UInt32: return "uint";
            case PrimitiveTypeCode.Int64: return "long";
            case PrimitiveTypeCode.UInt64: return "ulong";
            case PrimitiveTypeCode.Single: return "single";
            case PrimitiveTypeCode.Double: return "double";
            case PrimitiveTypeCode.String: return "string";
            case PrimitiveTypeCode.Object: return "object";
            case PrimitiveTypeCode.IntPtr: return "intptr";
            case PrimitiveTypeCode.UIntPtr: return "uintptr";
            case PrimitiveTypeCode.TypedReference: return "typedbyref";
            }
            return code.ToString();
        }

        // "Namespace.Name", or "Outer/Inner" for a nested type (the outer written the same way).
        public string Name(TypeDefinitionHandle h)
        {
            TypeDefinition td = md.GetTypeDefinition(h);
            string own = md.GetString(td.Name);
            TypeDefinitionHandle outer = td.GetDeclaringType();
            if (!outer.IsNil)
                return Name(outer) + "/" + own;
            string ns = md.GetString(td.Namespace);
            return ns.Length == 0 ? own : ns + "." + own;
        }

        public string Name(TypeReferenceHandle h)
        {
            TypeReference tr = md.GetTypeReference(h);
            string own = md.GetString(tr.Name);
            if (tr.ResolutionScope.Kind == HandleKind.TypeReference)
                return Name((TypeReferenceHandle)tr.ResolutionScope) + "/" + own;
            string ns = md.GetString(tr.Namespace);
            return ns.Length == 0 ? own : ns + "." + own;
        }

        public string GetPrimitiveType(PrimitiveTypeCode typeCode) => PrimitiveName(typeCode);
        public string GetTypeFromDefinition(MetadataReader reader, TypeDefinitionHandle handle, byte rawTypeKind) => Name(handle);
        public string GetTypeFromReference(MetadataReader reader, TypeReferenceHandle handle, byte rawTypeKind) => Name(handle);
        public string GetTypeFromSpecification(MetadataReader reader, GenericNames ctx, TypeSpecificationHandle handle, byte rawTypeKind)
            => reader.GetTypeSpecification(handle).DecodeSignature(this, ctx);
        public string GetSZArrayType(string elementType) => elementType + "[]";
        public string GetArrayType(string elementType, ArrayShape shape)
        {
            var sb = new StringBuilder(elementType).Append('[');
            for (int i = 0; i < shape.Rank; i++) {
                if (i > 0)
                    sb.Append(',');
                int lo = i < shape.LowerBounds.Length ? shape.LowerBounds[i] : 0;
                if (i < shape.Sizes.Length)
                    sb.Append(lo).Append("...").Append(lo + shape.Sizes[i] - 1);
                else if (lo != 0)
                    sb.Append(lo).Append("...");
            }
            return sb.Append(']').ToString();
        }
        public string GetByReferenceType(string elementType) => elementType + "&";
        public string GetPointerType(string elementType) => elementType + "*";
        public string GetPinnedType(string elementType) => elementType + " pinned";
        public string GetGenericInstantiation(string genericType, ImmutableArray<string> typeArguments)
            => genericType + "<" + string.Join(",", typeArguments) + ">";
        public string GetGenericTypeParameter(GenericNames ctx, int index)
            => index < ctx.TypeParams.Length ? ctx.TypeParams[index] : "!" + index;
        public string GetGenericMethodParameter(GenericNames ctx, int index)
            => index < ctx.MethodParams.Length ? ctx.MethodParams[index] : "!!" + index;
        public string GetModifiedType(string modifier, string unmodifiedType, bool isRequired)
            => unmodifiedType + (isRequired ? " modreq(" : " modopt(") + modifier + ")";
        public string GetFunctionPointerType(MethodSignature<string> signature)
        {
            var sb = new StringBuilder("method ");
            if (signature.Header.IsInstance)
                sb.Append("instance ");
            if (signature.Header.CallingConvention != SignatureCallingConvention.Default)
                sb.Append(signature.Header.CallingConvention.ToString().ToLowerInvariant()).Append(' ');
            sb.Append(signature.ReturnType).Append(" *(");
            for (int i = 0; i < signature.ParameterTypes.Length; i++) {
                if (i > 0)
                    sb.Append(',');
                if (i == signature.RequiredParameterCount)
                    sb.Append("...,");
                sb.Append(signature.ParameterTypes[i]);
            }
            if (signature.Header.CallingConvention == SignatureCallingConvention.VarArgs
                && signature.RequiredParameterCount == signature.ParameterTypes.Length)
                sb.Append(signature.ParameterTypes.Length > 0 ? ",..." : "...");
            return sb.Append(')').ToString();
        }

        // Custom attribute decoding.
        public string GetSystemType() => "System.Type";
        public bool IsSystemType(string type) => type == "System.Type";
        public string GetTypeFromSerializedName(string name) => name;
        public PrimitiveTypeCode GetUnderlyingEnumType(string type) => PrimitiveTypeCode.Int32;
    }
}
