// Type and the reflection objects. The runtime creates these objects itself and writes the fields
// listed in LAYOUTS.md; the base classes MemberInfo, MethodBase, MethodInfo, ConstructorInfo,
// FieldInfo and PropertyInfo declare no instance fields so that those fields come first.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class Type : System.Reflection.MemberInfo
    {
        // The runtime's type record.
        internal RuntimeTypeHandle _impl;

        protected Type()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Type internal_from_handle(IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool EqualsInternal(Type a, Type b);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool type_is_subtype_of(Type a, Type b, bool check_interfaces);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool type_is_assignable_from(Type a, Type b);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern bool IsInstanceOfType(object o);

        public static Type GetTypeFromHandle(RuntimeTypeHandle handle)
        {
            if (handle.Value == IntPtr.Zero)
                return null;
            return internal_from_handle(handle.Value);
        }

        public virtual RuntimeTypeHandle TypeHandle
        {
            get { return _impl; }
        }

        public abstract string Namespace { get; }

        public abstract string FullName { get; }

        public abstract Type BaseType { get; }

        public virtual bool IsSubclassOf(Type c)
        {
            if (c == null || c == this)
                return false;
            return type_is_subtype_of(this, c, false);
        }

        public virtual bool IsAssignableFrom(Type c)
        {
            if (c == null)
                return false;
            if (Equals(c))
                return true;
            return type_is_assignable_from(this, c);
        }

        public override bool Equals(object o)
        {
            Type t = o as Type;
            return t != null && Equals(t);
        }

        public bool Equals(Type o)
        {
            if ((object)o == null)
                return false;
            return EqualsInternal(this, o);
        }

        public override int GetHashCode()
        {
            return _impl.Value.GetHashCode();
        }

        public static bool operator ==(Type left, Type right)
        {
            return (object)left == (object)right;
        }

        public static bool operator !=(Type left, Type right)
        {
            return (object)left != (object)right;
        }

        public override string ToString()
        {
            return FullName;
        }
    }

    // The runtime's own Type objects.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal partial class OrvaType : Type
    {
        private OrvaType()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string getFullName(bool full_name, bool assembly_qualified);

        public override extern Type BaseType
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public override extern string Name
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public override extern string Namespace
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public override string FullName
        {
            get { return getFullName(true, false); }
        }

        public override string ToString()
        {
            return getFullName(false, false);
        }
    }
}

namespace System.Reflection
{
    [Serializable]
    public abstract partial class MemberInfo
    {
        protected MemberInfo()
        {
        }

        public abstract string Name { get; }

        public extern int MetadataToken
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }

    [Serializable]
    public abstract partial class MethodBase : MemberInfo
    {
        protected MethodBase()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern MethodBase GetCurrentMethod();
    }

    [Serializable]
    public abstract partial class MethodInfo : MethodBase
    {
        protected MethodInfo()
        {
        }
    }

    [Serializable]
    public abstract partial class ConstructorInfo : MethodBase
    {
        public static readonly string ConstructorName = ".ctor";
        public static readonly string TypeConstructorName = ".cctor";

        protected ConstructorInfo()
        {
        }
    }

    [Serializable]
    public abstract partial class FieldInfo : MemberInfo
    {
        protected FieldInfo()
        {
        }
    }

    [Serializable]
    public abstract partial class PropertyInfo : MemberInfo
    {
        protected PropertyInfo()
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class EventInfo : MemberInfo
    {
        // Not touched by the runtime; holds the add method once it has been looked up.
        private object cached_add_event;

        protected EventInfo()
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal partial class OrvaMethod : MethodInfo
    {
        internal IntPtr mhandle;
        private string name;
        private Type reftype;
        // Filled by managed code on first use.
        private ParameterInfo[] parameters;

        internal OrvaMethod()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string get_name(MethodBase method);

        public override string Name
        {
            get {
                if (name != null)
                    return name;
                return get_name(this);
            }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal partial class OrvaCMethod : ConstructorInfo
    {
        internal IntPtr mhandle;
        private string name;
        private Type reftype;
        // Filled by managed code on first use.
        private ParameterInfo[] parameters;

        internal OrvaCMethod()
        {
        }

        public override string Name
        {
            get { return name; }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal class OrvaGenericMethod : OrvaMethod
    {
        internal OrvaGenericMethod()
        {
        }

        public override extern Type ReflectedType
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal class OrvaGenericCMethod : OrvaCMethod
    {
        internal OrvaGenericCMethod()
        {
        }

        public override extern Type ReflectedType
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal partial class OrvaField : FieldInfo
    {
        internal IntPtr klass;
        internal RuntimeFieldHandle fhandle;
        private string name;
        private Type type;
        private FieldAttributes attrs;

        private OrvaField()
        {
        }

        public override string Name
        {
            get { return name; }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal partial class OrvaProperty : PropertyInfo
    {
        internal IntPtr klass;
        internal IntPtr prop;
        // Filled by managed code on first use.
        private OrvaPropertyInfo info;
        private PInfo cached;

        private OrvaProperty()
        {
        }

    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    internal partial class OrvaEvent : EventInfo
    {
        private IntPtr klass;
        private IntPtr handle;

        private OrvaEvent()
        {
        }

    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial class ParameterInfo
    {
        protected Type ClassImpl;
        protected object DefaultValueImpl;
        protected MemberInfo MemberImpl;
        protected string NameImpl;
        protected int PositionImpl;
        protected ParameterAttributes AttrsImpl;
        private System.Runtime.InteropServices.MarshalAsAttribute marshalAs;

        protected ParameterInfo()
        {
        }

        public virtual string Name
        {
            get { return NameImpl; }
        }

        public virtual int Position
        {
            get { return PositionImpl; }
        }

        public virtual Type ParameterType
        {
            get { return ClassImpl; }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial class Assembly
    {
        // The runtime's assembly record; the other fields are filled by managed code on demand.
        internal IntPtr _orva_assembly;
        private object resolve_event_holder;
        private object _evidence;

        internal Assembly()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Assembly LoadFrom(string assemblyFile, bool refOnly);

        public static Assembly LoadFrom(string assemblyFile)
        {
            return LoadFrom(assemblyFile, false);
        }

        public static Assembly Load(string assemblyString)
        {
            return AppDomain.CurrentDomain.Load(assemblyString);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Assembly GetExecutingAssembly();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Assembly GetEntryAssembly();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string get_fullname();

        public virtual string FullName
        {
            get { return get_fullname(); }
        }

        public override string ToString()
        {
            return FullName;
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial class Module
    {
        internal IntPtr _impl;
        internal Assembly assembly;
        internal string fqname;
        internal string name;
        internal string scopename;
        internal bool is_resource;
        internal int token;

        internal Module()
        {
        }

        public string Name
        {
            get { return name; }
        }

        public string ScopeName
        {
            get { return scopename; }
        }

        public Assembly Assembly
        {
            get { return assembly; }
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public class MethodBody
    {
        private ExceptionHandlingClause[] clauses;
        private LocalVariableInfo[] locals;
        private byte[] il;
        private bool init_locals;
        private int sig_token;
        private int max_stack;

        internal MethodBody()
        {
        }

        public ExceptionHandlingClause[] ExceptionHandlingClauses
        {
            get { return clauses; }
        }

        public LocalVariableInfo[] LocalVariables
        {
            get { return locals; }
        }

        public byte[] GetILAsByteArray()
        {
            return il;
        }

        public bool InitLocals
        {
            get { return init_locals; }
        }

        public int LocalSignatureMetadataToken
        {
            get { return sig_token; }
        }

        public int MaxStackSize
        {
            get { return max_stack; }
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public class LocalVariableInfo
    {
        internal Type type;
        internal bool is_pinned;
        internal ushort position;

        internal LocalVariableInfo()
        {
        }

        public Type LocalType
        {
            get { return type; }
        }

        public bool IsPinned
        {
            get { return is_pinned; }
        }

        public int LocalIndex
        {
            get { return position; }
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public class ExceptionHandlingClause
    {
        internal Type catch_type;
        internal int filter_offset;
        internal int flags;
        internal int try_offset;
        internal int try_length;
        internal int handler_offset;
        internal int handler_length;

        internal ExceptionHandlingClause()
        {
        }

        public Type CatchType
        {
            get { return catch_type; }
        }

        public int FilterOffset
        {
            get { return filter_offset; }
        }

        public int Flags
        {
            get { return flags; }
        }

        public int TryOffset
        {
            get { return try_offset; }
        }

        public int TryLength
        {
            get { return try_length; }
        }

        public int HandlerOffset
        {
            get { return handler_offset; }
        }

        public int HandlerLength
        {
            get { return handler_length; }
        }
    }

    [Flags]
    [Serializable]
    public enum FieldAttributes
    {
        FieldAccessMask = 0x0007,
        PrivateScope = 0x0000,
        Private = 0x0001,
        FamANDAssem = 0x0002,
        Assembly = 0x0003,
        Family = 0x0004,
        FamORAssem = 0x0005,
        Public = 0x0006,
        Static = 0x0010,
        InitOnly = 0x0020,
        Literal = 0x0040,
        NotSerialized = 0x0080,
        HasFieldRVA = 0x0100,
        SpecialName = 0x0200,
        RTSpecialName = 0x0400,
        HasFieldMarshal = 0x1000,
        PinvokeImpl = 0x2000,
        HasDefault = 0x8000,
    }

    [Flags]
    [Serializable]
    public enum ParameterAttributes
    {
        None = 0x0000,
        In = 0x0001,
        Out = 0x0002,
        Lcid = 0x0004,
        Retval = 0x0008,
        Optional = 0x0010,
        HasDefault = 0x1000,
        HasFieldMarshal = 0x2000,
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Struct | AttributeTargets.Interface)]
    public sealed class DefaultMemberAttribute : Attribute
    {
        private readonly string member_name;

        public DefaultMemberAttribute(string memberName)
        {
            member_name = memberName;
        }

        public string MemberName
        {
            get { return member_name; }
        }
    }
}
