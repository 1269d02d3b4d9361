// Type's member queries and the method, field, property and event objects the runtime hands
// out. The runtime filters members by binding flags; what it trusts (argument types of Invoke,
// values given to SetValue) is checked here first.
using System.Collections.Generic;
using System.Reflection;
using System.Threading;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    public enum TypeCode
    {
        Empty = 0,
        Object = 1,
        DBNull = 2,
        Boolean = 3,
        Char = 4,
        SByte = 5,
        Byte = 6,
        Int16 = 7,
        UInt16 = 8,
        Int32 = 9,
        UInt32 = 10,
        Int64 = 11,
        UInt64 = 12,
        Single = 13,
        Double = 14,
        Decimal = 15,
        DateTime = 16,
        String = 18,
    }

    public abstract partial class Type
    {
        public static readonly Type[] EmptyTypes = new Type[0];

        internal const BindingFlags DefaultLookup = BindingFlags.Instance | BindingFlags.Static | BindingFlags.Public;

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern TypeCode GetTypeCodeInternal(Type type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern bool IsArrayImpl();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Type internal_from_name(string name, bool throwOnError, bool ignoreCase);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type make_array_type(int rank);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type make_byref_type();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern virtual Type MakePointerType();

        // Each overload calls the runtime itself: it looks for the type in its caller's assembly.
        public static Type GetType(string typeName)
        {
            if (typeName == null)
                throw new ArgumentNullException("typeName");
            return internal_from_name(typeName, false, false);
        }

        public static Type GetType(string typeName, bool throwOnError)
        {
            if (typeName == null)
                throw new ArgumentNullException("typeName");
            return internal_from_name(typeName, throwOnError, false);
        }

        public static Type GetType(string typeName, bool throwOnError, bool ignoreCase)
        {
            if (typeName == null)
                throw new ArgumentNullException("typeName");
            return internal_from_name(typeName, throwOnError, ignoreCase);
        }

        public virtual Type MakeArrayType()
        {
            return make_array_type(0);
        }

        public virtual Type MakeArrayType(int rank)
        {
            if (rank < 1)
                throw new IndexOutOfRangeException();
            return make_array_type(rank);
        }

        public virtual Type MakeByRefType()
        {
            return make_byref_type();
        }

        public static TypeCode GetTypeCode(Type type)
        {
            if (type == null)
                return TypeCode.Empty;
            return GetTypeCodeInternal(type);
        }

        public override Type DeclaringType
        {
            get { return null; }
        }

        public override Type ReflectedType
        {
            get { return DeclaringType; }
        }

        public virtual bool IsGenericParameter
        {
            get { return false; }
        }

        public bool IsArray
        {
            get { return IsArrayImpl(); }
        }

        public bool IsByRef
        {
            get { return IsByRefImpl(); }
        }

        public bool IsPointer
        {
            get { return IsPointerImpl(); }
        }

        public bool IsPrimitive
        {
            get { return IsPrimitiveImpl(); }
        }

        public bool IsInterface
        {
            get { return (Attributes & TypeAttributes.ClassSemanticsMask) == TypeAttributes.Interface; }
        }

        public bool IsClass
        {
            get { return !IsInterface && !IsValueType; }
        }

        public bool IsValueType
        {
            get { return IsSubclassOf(typeof(ValueType)) && this != typeof(Enum); }
        }

        public bool IsEnum
        {
            get { return IsSubclassOf(typeof(Enum)); }
        }

        public bool IsAbstract
        {
            get { return (Attributes & TypeAttributes.Abstract) != 0; }
        }

        public bool IsSealed
        {
            get { return (Attributes & TypeAttributes.Sealed) != 0; }
        }

        public bool IsPublic
        {
            get { return (Attributes & TypeAttributes.VisibilityMask) == TypeAttributes.Public; }
        }

        public bool IsNested
        {
            get { return DeclaringType != null; }
        }

        public bool HasElementType
        {
            get { return IsArray || IsByRef || IsPointer; }
        }

        public TypeAttributes Attributes
        {
            get { return GetAttributeFlagsImpl(); }
        }

        protected virtual TypeAttributes GetAttributeFlagsImpl()
        {
            throw new NotSupportedException();
        }

        protected virtual bool IsByRefImpl()
        {
            return false;
        }

        protected virtual bool IsPointerImpl()
        {
            return false;
        }

        protected virtual bool IsPrimitiveImpl()
        {
            return false;
        }

        public virtual Type GetElementType()
        {
            return null;
        }

        // The runtime calls this on a Type subclass of a user to reach a type it knows.
        public virtual Type UnderlyingSystemType
        {
            get { return this; }
        }

        public virtual int GetArrayRank()
        {
            throw new NotSupportedException();
        }

        public virtual Assembly Assembly
        {
            get { throw new NotSupportedException(); }
        }

        public virtual MethodInfo[] GetMethods(BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public MethodInfo[] GetMethods()
        {
            return GetMethods(DefaultLookup);
        }

        public MethodInfo GetMethod(string name)
        {
            return GetMethod(name, DefaultLookup);
        }

        public virtual MethodInfo GetMethod(string name, BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public MethodInfo GetMethod(string name, Type[] types)
        {
            return GetMethod(name, DefaultLookup, types);
        }

        public virtual MethodInfo GetMethod(string name, BindingFlags bindingAttr, Type[] types)
        {
            throw new NotSupportedException();
        }

        public ConstructorInfo[] GetConstructors()
        {
            return GetConstructors(BindingFlags.Instance | BindingFlags.Public);
        }

        public virtual ConstructorInfo[] GetConstructors(BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public ConstructorInfo GetConstructor(Type[] types)
        {
            if (types == null)
                throw new ArgumentNullException("types");
            ConstructorInfo[] all = GetConstructors(BindingFlags.Instance | BindingFlags.Public);
            for (int i = 0; i < all.Length; i++)
                if (OrvaMember.ParametersMatch(all[i].GetParameters(), types))
                    return all[i];
            return null;
        }

        public FieldInfo[] GetFields()
        {
            return GetFields(DefaultLookup);
        }

        public virtual FieldInfo[] GetFields(BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public FieldInfo GetField(string name)
        {
            return GetField(name, DefaultLookup);
        }

        public virtual FieldInfo GetField(string name, BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public PropertyInfo[] GetProperties()
        {
            return GetProperties(DefaultLookup);
        }

        public virtual PropertyInfo[] GetProperties(BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public PropertyInfo GetProperty(string name)
        {
            return GetProperty(name, DefaultLookup);
        }

        public virtual PropertyInfo GetProperty(string name, BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public EventInfo[] GetEvents()
        {
            return GetEvents(BindingFlags.Instance | BindingFlags.Static | BindingFlags.Public);
        }

        public virtual EventInfo[] GetEvents(BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public EventInfo GetEvent(string name)
        {
            return GetEvent(name, BindingFlags.Instance | BindingFlags.Static | BindingFlags.Public);
        }

        public virtual EventInfo GetEvent(string name, BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public Type[] GetNestedTypes()
        {
            return GetNestedTypes(BindingFlags.Public);
        }

        public virtual Type[] GetNestedTypes(BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public Type GetNestedType(string name)
        {
            return GetNestedType(name, BindingFlags.Public);
        }

        public virtual Type GetNestedType(string name, BindingFlags bindingAttr)
        {
            throw new NotSupportedException();
        }

        public virtual Type[] GetInterfaces()
        {
            throw new NotSupportedException();
        }
    }

    internal partial class OrvaType
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern MethodInfo[] GetMethodsByName(string name, BindingFlags bindingAttr, bool ignoreCase, Type reflected_type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern FieldInfo[] GetFields_internal(BindingFlags bindingAttr, Type reflected_type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern PropertyInfo[] GetPropertiesByName(string name, BindingFlags bindingAttr, bool icase, Type reflected_type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern EventInfo[] GetEvents_internal(BindingFlags bindingAttr, Type reflected_type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern EventInfo InternalGetEvent(string name, BindingFlags bindingAttr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern TypeAttributes get_attributes();

        public override extern Type DeclaringType
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public override extern Assembly Assembly
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public override extern bool IsGenericParameter
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        protected override TypeAttributes GetAttributeFlagsImpl()
        {
            return get_attributes();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        protected override extern bool IsByRefImpl();

        [MethodImpl(MethodImplOptions.InternalCall)]
        protected override extern bool IsPointerImpl();

        [MethodImpl(MethodImplOptions.InternalCall)]
        protected override extern bool IsPrimitiveImpl();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern Type GetElementType();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern int GetArrayRank();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern FieldInfo GetField(string name, BindingFlags bindingAttr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern Type GetNestedType(string name, BindingFlags bindingAttr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern Type[] GetNestedTypes(BindingFlags bindingAttr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern Type[] GetInterfaces();

        public override MethodInfo[] GetMethods(BindingFlags bindingAttr)
        {
            return GetMethodsByName(null, bindingAttr, false, this);
        }

        public override MethodInfo GetMethod(string name, BindingFlags bindingAttr)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            MethodInfo[] found = GetMethodsByName(name, bindingAttr, (bindingAttr & BindingFlags.IgnoreCase) != 0, this);
            if (found.Length == 0)
                return null;
            if (found.Length > 1)
                throw new AmbiguousMatchException();
            return found[0];
        }

        public override MethodInfo GetMethod(string name, BindingFlags bindingAttr, Type[] types)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (types == null)
                throw new ArgumentNullException("types");
            MethodInfo[] found = GetMethodsByName(name, bindingAttr, (bindingAttr & BindingFlags.IgnoreCase) != 0, this);
            for (int i = 0; i < found.Length; i++)
                if (OrvaMember.ParametersMatch(found[i].GetParameters(), types))
                    return found[i];
            return null;
        }

        public override ConstructorInfo[] GetConstructors(BindingFlags bindingAttr)
        {
            return GetConstructors_internal(bindingAttr, this);
        }

        public override FieldInfo[] GetFields(BindingFlags bindingAttr)
        {
            return GetFields_internal(bindingAttr, this);
        }

        public override PropertyInfo[] GetProperties(BindingFlags bindingAttr)
        {
            return GetPropertiesByName(null, bindingAttr, false, this);
        }

        public override PropertyInfo GetProperty(string name, BindingFlags bindingAttr)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            PropertyInfo[] found = GetPropertiesByName(name, bindingAttr, (bindingAttr & BindingFlags.IgnoreCase) != 0, this);
            if (found.Length == 0)
                return null;
            if (found.Length > 1)
                throw new AmbiguousMatchException();
            return found[0];
        }

        public override EventInfo[] GetEvents(BindingFlags bindingAttr)
        {
            return GetEvents_internal(bindingAttr, this);
        }

        public override EventInfo GetEvent(string name, BindingFlags bindingAttr)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            return InternalGetEvent(name, bindingAttr);
        }
    }
}

namespace System.Reflection
{
    [Flags]
    [Serializable]
    public enum TypeAttributes
    {
        VisibilityMask = 0x00000007,
        NotPublic = 0x00000000,
        Public = 0x00000001,
        NestedPublic = 0x00000002,
        NestedPrivate = 0x00000003,
        NestedFamily = 0x00000004,
        NestedAssembly = 0x00000005,
        NestedFamANDAssem = 0x00000006,
        NestedFamORAssem = 0x00000007,
        LayoutMask = 0x00000018,
        SequentialLayout = 0x00000008,
        ExplicitLayout = 0x00000010,
        ClassSemanticsMask = 0x00000020,
        Class = 0x00000000,
        Interface = 0x00000020,
        Abstract = 0x00000080,
        Sealed = 0x00000100,
        SpecialName = 0x00000400,
        Import = 0x00001000,
        Serializable = 0x00002000,
        BeforeFieldInit = 0x00100000,
    }

    [Flags]
    [Serializable]
    public enum MethodAttributes
    {
        MemberAccessMask = 0x0007,
        PrivateScope = 0x0000,
        Private = 0x0001,
        FamANDAssem = 0x0002,
        Assembly = 0x0003,
        Family = 0x0004,
        FamORAssem = 0x0005,
        Public = 0x0006,
        Static = 0x0010,
        Final = 0x0020,
        Virtual = 0x0040,
        HideBySig = 0x0080,
        VtableLayoutMask = 0x0100,
        NewSlot = 0x0100,
        Abstract = 0x0400,
        SpecialName = 0x0800,
        PinvokeImpl = 0x2000,
        RTSpecialName = 0x1000,
    }

    [Flags]
    [Serializable]
    public enum MethodImplAttributes
    {
        IL = 0,
        Managed = 0,
        Native = 1,
        Runtime = 3,
        CodeTypeMask = 3,
        Unmanaged = 4,
        ManagedMask = 4,
        NoInlining = 8,
        ForwardRef = 0x10,
        InternalCall = 0x1000,
        Synchronized = 0x20,
        NoOptimization = 0x40,
        PreserveSig = 0x80,
    }

    [Flags]
    [Serializable]
    public enum CallingConventions
    {
        Standard = 1,
        VarArgs = 2,
        Any = 3,
        HasThis = 0x20,
        ExplicitThis = 0x40,
    }

    [Flags]
    [Serializable]
    public enum PropertyAttributes
    {
        None = 0,
        SpecialName = 0x0200,
        RTSpecialName = 0x0400,
        HasDefault = 0x1000,
    }

    [Flags]
    [Serializable]
    public enum EventAttributes
    {
        None = 0,
        SpecialName = 0x0200,
        RTSpecialName = 0x0400,
    }

    [Serializable]
    public class TargetInvocationException : Exception
    {
        public TargetInvocationException(Exception inner) : base("Exception has been thrown by the target of an invocation.", inner)
        {
        }

        public TargetInvocationException(string message, Exception inner) : base(message, inner)
        {
        }
    }

    internal static class OrvaMember
    {
        internal static bool ParametersMatch(ParameterInfo[] parameters, Type[] types)
        {
            if (parameters.Length != types.Length)
                return false;
            for (int i = 0; i < types.Length; i++)
                if (parameters[i].ParameterType != types[i])
                    return false;
            return true;
        }

        // The widening conversions the default binder allows between primitive types.
        private static bool Widens(TypeCode from, TypeCode to)
        {
            if (from == to)
                return true;
            switch (from) {
            case TypeCode.Byte:
                return to == TypeCode.Char || to == TypeCode.UInt16 || to == TypeCode.Int16 || to == TypeCode.UInt32 ||
                       to == TypeCode.Int32 || to == TypeCode.UInt64 || to == TypeCode.Int64 || to == TypeCode.Single ||
                       to == TypeCode.Double;
            case TypeCode.SByte:
                return to == TypeCode.Int16 || to == TypeCode.Int32 || to == TypeCode.Int64 || to == TypeCode.Single ||
                       to == TypeCode.Double;
            case TypeCode.UInt16:
            case TypeCode.Char:
                return to == TypeCode.UInt16 || to == TypeCode.Char || to == TypeCode.UInt32 || to == TypeCode.Int32 ||
                       to == TypeCode.UInt64 || to == TypeCode.Int64 || to == TypeCode.Single || to == TypeCode.Double;
            case TypeCode.Int16:
                return to == TypeCode.Int32 || to == TypeCode.Int64 || to == TypeCode.Single || to == TypeCode.Double;
            case TypeCode.UInt32:
                return to == TypeCode.UInt64 || to == TypeCode.Int64 || to == TypeCode.Single || to == TypeCode.Double;
            case TypeCode.Int32:
                return to == TypeCode.Int64 || to == TypeCode.Single || to == TypeCode.Double;
            case TypeCode.UInt64:
            case TypeCode.Int64:
                return to == TypeCode.Single || to == TypeCode.Double;
            case TypeCode.Single:
                return to == TypeCode.Double;
            default:
                return false;
            }
        }

        private static object Widen(object value, TypeCode to)
        {
            IConvertibleLite v = new IConvertibleLite(value);
            switch (to) {
            case TypeCode.Char: return (char)v.ToUInt64();
            case TypeCode.Int16: return (short)v.ToInt64();
            case TypeCode.UInt16: return (ushort)v.ToUInt64();
            case TypeCode.Int32: return (int)v.ToInt64();
            case TypeCode.UInt32: return (uint)v.ToUInt64();
            case TypeCode.Int64: return v.ToInt64();
            case TypeCode.UInt64: return v.ToUInt64();
            case TypeCode.Single: return (float)v.ToDouble();
            case TypeCode.Double: return v.ToDouble();
            default: return value;
            }
        }

        // The value made fit for a parameter or field of the type, or an ArgumentException.
        internal static object ConvertArgument(object value, Type type, string what)
        {
            Type target = type.IsByRef ? type.GetElementType() : type;
            if (value == null) {
                if (target.IsValueType && !IsNullable(target))
                    return null; // the runtime passes a default value
                return null;
            }
            Type vt = value.GetType();
            if (target == vt || target.IsInstanceOfType(value))
                return value;
            if (IsNullable(target) && NullableArgument(target) == vt)
                return value;
            if (target.IsPrimitive && vt.IsPrimitive) {
                TypeCode from = Type.GetTypeCode(vt), to = Type.GetTypeCode(target);
                if (Widens(from, to))
                    return Widen(value, to);
            }
            if (target.IsEnum && Type.GetTypeCode(vt) == Type.GetTypeCode(target) && vt.IsPrimitive)
                return value;
            throw new ArgumentException("Object of type '" + vt.FullName + "' cannot be converted to type '" +
                                        target.FullName + "'.", what);
        }

        private static bool IsNullable(Type t)
        {
            return t.Namespace == "System" && t.Name == "Nullable`1";
        }

        private static Type NullableArgument(Type t)
        {
            FieldInfo f = t.GetField("value", BindingFlags.Instance | BindingFlags.NonPublic | BindingFlags.Public);
            return f == null ? null : f.FieldType;
        }
    }

    // Numeric values of the boxed primitives, for widening.
    internal struct IConvertibleLite
    {
        private object value;

        internal IConvertibleLite(object value)
        {
            this.value = value;
        }

        internal long ToInt64()
        {
            if (value is sbyte) return (sbyte)value;
            if (value is byte) return (byte)value;
            if (value is short) return (short)value;
            if (value is ushort) return (ushort)value;
            if (value is char) return (char)value;
            if (value is int) return (int)value;
            if (value is uint) return (uint)value;
            if (value is long) return (long)value;
            if (value is ulong) return (long)(ulong)value;
            return 0;
        }

        internal ulong ToUInt64()
        {
            if (value is ulong) return (ulong)value;
            return (ulong)ToInt64();
        }

        internal double ToDouble()
        {
            if (value is float) return (float)value;
            if (value is double) return (double)value;
            if (value is ulong) return (ulong)value;
            return ToInt64();
        }
    }

    public abstract partial class MethodBase
    {
        public abstract MethodAttributes Attributes { get; }

        public virtual CallingConventions CallingConvention
        {
            get { return CallingConventions.Standard; }
        }

        public bool IsStatic
        {
            get { return (Attributes & MethodAttributes.Static) != 0; }
        }

        public bool IsPublic
        {
            get { return (Attributes & MethodAttributes.MemberAccessMask) == MethodAttributes.Public; }
        }

        public bool IsPrivate
        {
            get { return (Attributes & MethodAttributes.MemberAccessMask) == MethodAttributes.Private; }
        }

        public bool IsFamily
        {
            get { return (Attributes & MethodAttributes.MemberAccessMask) == MethodAttributes.Family; }
        }

        public bool IsVirtual
        {
            get { return (Attributes & MethodAttributes.Virtual) != 0; }
        }

        public bool IsAbstract
        {
            get { return (Attributes & MethodAttributes.Abstract) != 0; }
        }

        public bool IsSpecialName
        {
            get { return (Attributes & MethodAttributes.SpecialName) != 0; }
        }

        public bool IsConstructor
        {
            get { return this is ConstructorInfo; }
        }

        public abstract ParameterInfo[] GetParameters();

        public abstract object Invoke(object obj, object[] parameters);
    }

    public abstract partial class MethodInfo
    {
        public abstract Type ReturnType { get; }

        public abstract MethodInfo GetBaseDefinition();
    }

    public abstract partial class ConstructorInfo
    {
        public object Invoke(object[] parameters)
        {
            return Invoke(null, parameters);
        }
    }

    internal static class OrvaParameters
    {
        internal static ParameterInfo[] Make(MemberInfo member, IntPtr handle)
        {
            return OrvaMethodInfo.get_parameter_info(handle, member);
        }
    }

    public abstract partial class MemberInfo
    {
        public abstract Type DeclaringType { get; }

        public abstract Type ReflectedType { get; }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal partial struct OrvaMethodInfo
    {
        internal Type parent;
        internal Type ret;
        internal MethodAttributes attrs;
        internal MethodImplAttributes iattrs;
        internal CallingConventions callconv;

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void get_method_info(IntPtr handle, out OrvaMethodInfo info);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int get_method_attributes(IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern ParameterInfo[] get_parameter_info(IntPtr handle, MemberInfo member);

        internal static OrvaMethodInfo Get(IntPtr handle)
        {
            OrvaMethodInfo info;
            get_method_info(handle, out info);
            return info;
        }
    }

    internal static class OrvaInvoke
    {
        // Checks and converts the arguments, runs the runtime's invoke and wraps what the method
        // throws.
        internal static object Invoke(MethodBase method, object obj, object[] parameters, InvokeCall call)
        {
            ParameterInfo[] pinfo = method.GetParameters();
            int given = parameters == null ? 0 : parameters.Length;
            if (given != pinfo.Length)
                throw new TargetParameterCountException("Number of parameters specified does not match the expected number.");
            object[] args = null;
            if (given > 0) {
                args = new object[given];
                for (int i = 0; i < given; i++)
                    args[i] = OrvaMember.ConvertArgument(parameters[i], pinfo[i].ParameterType, "parameters");
            }
            Exception exc;
            object result;
            try {
                result = call(obj, args, out exc);
            } catch (ThreadAbortException) {
                throw;
            } catch (Exception e) {
                throw new TargetInvocationException(e);
            }
            if (exc != null)
                throw exc;
            if (args != null)
                for (int i = 0; i < given; i++)
                    if (pinfo[i].ParameterType.IsByRef)
                        parameters[i] = args[i];
            return result;
        }
    }

    internal delegate object InvokeCall(object obj, object[] args, out Exception exc);

    internal partial class OrvaMethod
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern object InternalInvoke(object obj, object[] parameters, out Exception exc);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern MethodInfo get_base_method(bool definition);

        public override MethodAttributes Attributes
        {
            get { return (MethodAttributes)OrvaMethodInfo.get_method_attributes(mhandle); }
        }

        public override CallingConventions CallingConvention
        {
            get { return OrvaMethodInfo.Get(mhandle).callconv; }
        }

        public override Type ReturnType
        {
            get { return OrvaMethodInfo.Get(mhandle).ret; }
        }

        public override Type DeclaringType
        {
            get { return OrvaMethodInfo.Get(mhandle).parent; }
        }

        public override Type ReflectedType
        {
            get { return reftype; }
        }

        public override MethodInfo GetBaseDefinition()
        {
            return get_base_method(true);
        }

        public override ParameterInfo[] GetParameters()
        {
            if (parameters == null)
                parameters = OrvaParameters.Make(this, mhandle);
            return (ParameterInfo[])parameters.Clone();
        }

        public override object Invoke(object obj, object[] parameters)
        {
            return OrvaInvoke.Invoke(this, obj, parameters, InternalInvoke);
        }

        public override string ToString()
        {
            return ReturnType.Name + " " + Name;
        }
    }

    internal partial class OrvaCMethod
    {
        public override MethodAttributes Attributes
        {
            get { return (MethodAttributes)OrvaMethodInfo.get_method_attributes(mhandle); }
        }

        public override Type DeclaringType
        {
            get { return OrvaMethodInfo.Get(mhandle).parent; }
        }

        public override Type ReflectedType
        {
            get { return reftype; }
        }

        public override ParameterInfo[] GetParameters()
        {
            if (parameters == null)
                parameters = OrvaParameters.Make(this, mhandle);
            return (ParameterInfo[])parameters.Clone();
        }

        public override object Invoke(object obj, object[] parameters)
        {
            return OrvaInvoke.Invoke(this, obj, parameters, InternalInvoke);
        }
    }

    public abstract partial class FieldInfo
    {
        public abstract Type FieldType { get; }

        public abstract FieldAttributes Attributes { get; }

        public abstract object GetValue(object obj);

        public abstract void SetValue(object obj, object value);

        public virtual object GetRawConstantValue()
        {
            throw new NotSupportedException();
        }

        public bool IsStatic
        {
            get { return (Attributes & FieldAttributes.Static) != 0; }
        }

        public bool IsPublic
        {
            get { return (Attributes & FieldAttributes.FieldAccessMask) == FieldAttributes.Public; }
        }

        public bool IsLiteral
        {
            get { return (Attributes & FieldAttributes.Literal) != 0; }
        }

        public bool IsInitOnly
        {
            get { return (Attributes & FieldAttributes.InitOnly) != 0; }
        }
    }

    internal partial class OrvaField
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern object GetValueInternal(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void SetValueInternal(object obj, object value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type GetParentType(bool declaring);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type ResolveType();

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern int GetFieldOffset();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern object GetRawConstantValue();

        public override Type FieldType
        {
            get { return type ?? ResolveType(); }
        }

        public override FieldAttributes Attributes
        {
            get { return attrs; }
        }

        public override Type DeclaringType
        {
            get { return GetParentType(true); }
        }

        public override Type ReflectedType
        {
            get { return GetParentType(false); }
        }

        public override object GetValue(object obj)
        {
            return GetValueInternal(obj);
        }

        public override void SetValue(object obj, object value)
        {
            if (IsLiteral)
                throw new FieldAccessException("Cannot set a constant field.");
            object converted = OrvaMember.ConvertArgument(value, FieldType, "value");
            SetValueInternal(obj, converted);
        }
    }

    public abstract partial class PropertyInfo
    {
        public abstract Type PropertyType { get; }

        public abstract MethodInfo GetGetMethod(bool nonPublic);

        public abstract MethodInfo GetSetMethod(bool nonPublic);

        public MethodInfo GetGetMethod()
        {
            return GetGetMethod(false);
        }

        public MethodInfo GetSetMethod()
        {
            return GetSetMethod(false);
        }

        public bool CanRead
        {
            get { return GetGetMethod(true) != null; }
        }

        public bool CanWrite
        {
            get { return GetSetMethod(true) != null; }
        }

        public object GetValue(object obj, object[] index)
        {
            MethodInfo get = GetGetMethod(true);
            if (get == null)
                throw new ArgumentException("Get Method not found for '" + Name + "'");
            return get.Invoke(obj, index);
        }

        public void SetValue(object obj, object value, object[] index)
        {
            MethodInfo set = GetSetMethod(true);
            if (set == null)
                throw new ArgumentException("Set Method not found for '" + Name + "'");
            int n = index == null ? 0 : index.Length;
            object[] args = new object[n + 1];
            for (int i = 0; i < n; i++)
                args[i] = index[i];
            args[n] = value;
            set.Invoke(obj, args);
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal partial struct OrvaPropertyInfo
    {
        internal Type parent;
        internal Type declaring_type;
        internal string name;
        internal MethodInfo get_method;
        internal MethodInfo set_method;
        internal PropertyAttributes attrs;

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void get_property_info(OrvaProperty prop, ref OrvaPropertyInfo info, PInfo req_info);
    }

    [Flags]
    internal enum PInfo
    {
        Attributes = 1,
        GetMethod = 2,
        SetMethod = 4,
        ReflectedType = 8,
        DeclaringType = 16,
        Name = 32,
    }

    internal partial class OrvaProperty
    {
        private void Fill(PInfo what)
        {
            if ((cached & what) == what)
                return;
            OrvaPropertyInfo.get_property_info(this, ref info, what & ~cached);
            cached |= what;
        }

        public override string Name
        {
            get { Fill(PInfo.Name); return info.name; }
        }

        public override Type DeclaringType
        {
            get { Fill(PInfo.DeclaringType); return info.declaring_type; }
        }

        public override Type ReflectedType
        {
            get { Fill(PInfo.ReflectedType); return info.parent; }
        }

        public PropertyAttributes Attributes
        {
            get { Fill(PInfo.Attributes); return info.attrs; }
        }

        public override Type PropertyType
        {
            get {
                Fill(PInfo.GetMethod | PInfo.SetMethod);
                if (info.get_method != null)
                    return info.get_method.ReturnType;
                ParameterInfo[] p = info.set_method.GetParameters();
                return p[p.Length - 1].ParameterType;
            }
        }

        public override MethodInfo GetGetMethod(bool nonPublic)
        {
            Fill(PInfo.GetMethod);
            if (info.get_method != null && (nonPublic || info.get_method.IsPublic))
                return info.get_method;
            return null;
        }

        public override MethodInfo GetSetMethod(bool nonPublic)
        {
            Fill(PInfo.SetMethod);
            if (info.set_method != null && (nonPublic || info.set_method.IsPublic))
                return info.set_method;
            return null;
        }
    }

    public abstract partial class EventInfo
    {
        public abstract MethodInfo GetAddMethod(bool nonPublic);

        public abstract MethodInfo GetRemoveMethod(bool nonPublic);

        public MethodInfo GetAddMethod()
        {
            return GetAddMethod(false);
        }

        public MethodInfo GetRemoveMethod()
        {
            return GetRemoveMethod(false);
        }

        public abstract MethodInfo GetRaiseMethod(bool nonPublic);

        public MethodInfo GetRaiseMethod()
        {
            return GetRaiseMethod(false);
        }

        public MethodInfo[] GetOtherMethods()
        {
            return GetOtherMethods(false);
        }

        public virtual MethodInfo[] GetOtherMethods(bool nonPublic)
        {
            throw new NotImplementedException();
        }

        public void AddEventHandler(object target, Delegate handler)
        {
            MethodInfo add = GetAddMethod(true);
            if (add == null)
                throw new InvalidOperationException("Cannot add the event handler since no public add method exists for the event.");
            add.Invoke(target, new object[] { handler });
        }

        public void RemoveEventHandler(object target, Delegate handler)
        {
            MethodInfo remove = GetRemoveMethod(true);
            if (remove == null)
                throw new InvalidOperationException("Cannot remove the event handler since no public remove method exists for the event.");
            remove.Invoke(target, new object[] { handler });
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct OrvaEventInfo
    {
        internal Type declaring_type;
        internal Type reflected_type;
        internal string name;
        internal MethodInfo add_method;
        internal MethodInfo remove_method;
        internal MethodInfo raise_method;
        internal EventAttributes attrs;
        internal MethodInfo[] other_methods;

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void get_event_info(OrvaEvent ev, out OrvaEventInfo info);
    }

    internal partial class OrvaEvent
    {
        private OrvaEventInfo Info
        {
            get {
                OrvaEventInfo info;
                OrvaEventInfo.get_event_info(this, out info);
                return info;
            }
        }

        public override string Name
        {
            get { return Info.name; }
        }

        public override Type DeclaringType
        {
            get { return Info.declaring_type; }
        }

        public override Type ReflectedType
        {
            get { return Info.reflected_type; }
        }

        public override MethodInfo GetAddMethod(bool nonPublic)
        {
            MethodInfo m = Info.add_method;
            return m != null && (nonPublic || m.IsPublic) ? m : null;
        }

        public override MethodInfo GetRemoveMethod(bool nonPublic)
        {
            MethodInfo m = Info.remove_method;
            return m != null && (nonPublic || m.IsPublic) ? m : null;
        }

        public override MethodInfo GetRaiseMethod(bool nonPublic)
        {
            MethodInfo m = Info.raise_method;
            return m != null && (nonPublic || m.IsPublic) ? m : null;
        }

        public override MethodInfo[] GetOtherMethods(bool nonPublic)
        {
            MethodInfo[] all = Info.other_methods;
            if (all == null)
                return new MethodInfo[0];
            int n = 0;
            foreach (MethodInfo m in all)
                if (nonPublic || m.IsPublic)
                    n++;
            MethodInfo[] res = new MethodInfo[n];
            n = 0;
            foreach (MethodInfo m in all)
                if (nonPublic || m.IsPublic)
                    res[n++] = m;
            return res;
        }
    }
}
