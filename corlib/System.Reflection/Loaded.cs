// Reflection over loaded images that rests on the runtime: assemblies and their names, files,
// modules and resources; modules and token resolution; generic types and methods; method bodies;
// custom modifiers; metadata tokens; custom-attribute data.
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    // The runtime writes the four numbers directly (LAYOUTS.md).
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class Version
    {
        private int _Major;
        private int _Minor;
        private int _Build;
        private int _Revision;

        public Version(int major, int minor, int build, int revision)
        {
            if (major < 0 || minor < 0 || build < 0 || revision < 0)
                throw new ArgumentOutOfRangeException("version");
            _Major = major;
            _Minor = minor;
            _Build = build;
            _Revision = revision;
        }

        public Version(int major, int minor) : this(major, minor, 0, 0)
        {
            _Build = -1;
            _Revision = -1;
        }

        public int Major { get { return _Major; } }
        public int Minor { get { return _Minor; } }
        public int Build { get { return _Build; } }
        public int Revision { get { return _Revision; } }

        public override bool Equals(object obj)
        {
            Version v = obj as Version;
            return v != null && v._Major == _Major && v._Minor == _Minor && v._Build == _Build && v._Revision == _Revision;
        }

        public override int GetHashCode()
        {
            return (_Major << 24) ^ (_Minor << 16) ^ (_Build << 8) ^ _Revision;
        }

        public override string ToString()
        {
            string s = _Major + "." + _Minor;
            if (_Build >= 0)
                s += "." + _Build;
            if (_Revision >= 0)
                s += "." + _Revision;
            return s;
        }
    }

    public abstract partial class Type
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type GetGenericTypeDefinition_impl();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int GetGenericParameterPosition();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern GenericParameterAttributes GetGenericParameterAttributes();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type[] GetGenericParameterConstraints_impl();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Type MakeGenericType(Type gt, Type[] types);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void GetInterfaceMapData(Type t, Type iface, out MethodInfo[] targets, out MethodInfo[] methods);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void GetPacking(out int packing, out int size);

        public extern virtual bool IsGenericType
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public extern virtual bool IsGenericTypeDefinition
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        internal extern bool IsGenericInstance
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public virtual Type GetGenericTypeDefinition()
        {
            Type res = GetGenericTypeDefinition_impl();
            if (res == null)
                throw new InvalidOperationException();
            return res;
        }

        public virtual Type[] GetGenericArguments()
        {
            throw new NotSupportedException();
        }

        public virtual int GenericParameterPosition
        {
            get {
                int pos = GetGenericParameterPosition();
                if (pos < 0)
                    throw new InvalidOperationException();
                return pos;
            }
        }

        public virtual GenericParameterAttributes GenericParameterAttributes
        {
            get {
                if (!IsGenericParameter)
                    throw new InvalidOperationException();
                return GetGenericParameterAttributes();
            }
        }

        public virtual Type[] GetGenericParameterConstraints()
        {
            if (!IsGenericParameter)
                throw new InvalidOperationException();
            return GetGenericParameterConstraints_impl();
        }

        public virtual Type MakeGenericType(params Type[] typeArguments)
        {
            if (!IsGenericTypeDefinition)
                throw new InvalidOperationException("Operation is not valid due to the current state of the object");
            if (typeArguments == null)
                throw new ArgumentNullException("typeArguments");
            Type[] copy = new Type[typeArguments.Length];
            for (int i = 0; i < copy.Length; i++) {
                if (typeArguments[i] == null)
                    throw new ArgumentNullException("typeArguments");
                copy[i] = typeArguments[i];
            }
            Type res = MakeGenericType(this, copy);
            if (res == null)
                throw new ArgumentException("The type or method has " + GetGenericArguments().Length +
                                            " generic parameter(s), but " + copy.Length + " generic argument(s) were provided.");
            return res;
        }

        public virtual MethodBase DeclaringMethod
        {
            get { return null; }
        }

        public virtual Module Module
        {
            get { return null; }
        }

        public virtual InterfaceMapping GetInterfaceMap(Type interfaceType)
        {
            if (interfaceType == null)
                throw new ArgumentNullException("interfaceType");
            if (!interfaceType.IsInterface)
                throw new ArgumentException("Argument must be an interface.", "interfaceType");
            if (IsInterface)
                throw new ArgumentException("'this' type cannot be an interface itself");
            InterfaceMapping res;
            res.TargetType = this;
            res.InterfaceType = interfaceType;
            GetInterfaceMapData(this, interfaceType, out res.TargetMethods, out res.InterfaceMethods);
            if (res.TargetMethods == null)
                throw new ArgumentException("Interface not found", "interfaceType");
            return res;
        }

        internal int PackingSize
        {
            get {
                int packing, size;
                GetPacking(out packing, out size);
                return packing;
            }
        }
    }

    internal partial class OrvaType
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern MethodInfo GetCorrespondingInflatedMethod(MethodInfo generic);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern ConstructorInfo GetCorrespondingInflatedConstructor(ConstructorInfo generic);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern void type_from_obj(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern Type[] GetGenericArguments();

        public override extern MethodBase DeclaringMethod
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public override extern Module Module
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }
}

namespace System.Reflection
{
    [Flags]
    public enum GenericParameterAttributes
    {
        None = 0,
        VarianceMask = 3,
        Covariant = 1,
        Contravariant = 2,
        SpecialConstraintMask = 28,
        ReferenceTypeConstraint = 4,
        NotNullableValueTypeConstraint = 8,
        DefaultConstructorConstraint = 16,
    }

    public struct InterfaceMapping
    {
        public MethodInfo[] InterfaceMethods;
        public Type InterfaceType;
        public MethodInfo[] TargetMethods;
        public Type TargetType;
    }

    [Flags]
    public enum AssemblyNameFlags
    {
        None = 0,
        PublicKey = 1,
        Retargetable = 256,
    }

    public enum ProcessorArchitecture
    {
        None,
        MSIL,
        X86,
        IA64,
        Amd64,
    }

    [Flags]
    public enum ResourceLocation
    {
        Embedded = 1,
        ContainedInAnotherAssembly = 2,
        ContainedInManifestFile = 4,
    }

    public enum PortableExecutableKinds
    {
        NotAPortableExecutableImage = 0,
        ILOnly = 1,
        Required32Bit = 2,
        PE32Plus = 4,
        Unmanaged32Bit = 8,
    }

    public enum ImageFileMachine
    {
        I386 = 332,
        IA64 = 512,
        AMD64 = 34404,
    }

    // The runtime fills these fields in this order (LAYOUTS.md).
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AssemblyName
    {
        private string name;
        private string codebase;
        private int major, minor, build, revision;
        private object cultureinfo;
        private AssemblyNameFlags flags;
        private int hashalg;
        private object keypair;
        private byte[] publicKey;
        private byte[] keyToken;
        private int versioncompat;
        private Version version;
        private ProcessorArchitecture processor_architecture;

        public AssemblyName()
        {
            versioncompat = 1;
        }

        public AssemblyName(string assemblyName)
        {
            if (assemblyName == null)
                throw new ArgumentNullException("assemblyName");
            if (assemblyName.Length < 1)
                throw new ArgumentException("assemblyName cannot have zero length.");
            if (!ParseName(this, assemblyName))
                throw new ArgumentException("The assembly name is invalid.");
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool ParseName(AssemblyName aname, string assemblyName);

        public string Name
        {
            get { return name; }
            set { name = value; }
        }

        public string CodeBase
        {
            get { return codebase; }
            set { codebase = value; }
        }

        public AssemblyNameFlags Flags
        {
            get { return flags; }
            set { flags = value; }
        }

        public ProcessorArchitecture ProcessorArchitecture
        {
            get { return processor_architecture; }
        }

        public Version Version
        {
            get { return version; }
            set {
                version = value;
                if (value != null) {
                    major = value.Major;
                    minor = value.Minor;
                    build = value.Build;
                    revision = value.Revision;
                }
            }
        }

        public byte[] GetPublicKey()
        {
            return publicKey;
        }

        public byte[] GetPublicKeyToken()
        {
            return keyToken;
        }

        public void SetPublicKey(byte[] publicKey)
        {
            this.publicKey = publicKey;
        }

        public void SetPublicKeyToken(byte[] publicKeyToken)
        {
            keyToken = publicKeyToken;
        }

        public string FullName
        {
            get {
                if (name == null)
                    return String.Empty;
                string s = name;
                if (version != null)
                    s += ", Version=" + version.ToString();
                s += ", Culture=neutral";
                s += ", PublicKeyToken=";
                if (keyToken == null || keyToken.Length == 0) {
                    s += "null";
                } else {
                    for (int i = 0; i < keyToken.Length; i++)
                        s += Hex(keyToken[i]);
                }
                return s;
            }
        }

        private static string Hex(byte b)
        {
            const string digits = "0123456789abcdef";
            return new string(new char[] { digits[b >> 4], digits[b & 15] });
        }

        public override string ToString()
        {
            return FullName;
        }

        public static AssemblyName GetAssemblyName(string assemblyFile)
        {
            if (assemblyFile == null)
                throw new ArgumentNullException("assemblyFile");
            AssemblyName an = new AssemblyName();
            Assembly.InternalGetAssemblyName(assemblyFile, an);
            return an;
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public class ManifestResourceInfo
    {
        private Assembly _assembly;
        private string _filename;
        private ResourceLocation _location;

        internal ManifestResourceInfo()
        {
        }

        public virtual Assembly ReferencedAssembly
        {
            get { return _assembly; }
        }

        public virtual string FileName
        {
            get { return _filename; }
        }

        public virtual ResourceLocation ResourceLocation
        {
            get { return _location; }
        }
    }

    public partial class Assembly
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void FillName(Assembly ass, AssemblyName aname);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void InternalGetAssemblyName(string assemblyFile, AssemblyName aname);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern object GetFilesInternal(string name, bool getResourceModules);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Module GetManifestModuleInternal();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern bool GetManifestResourceInfoInternal(string name, ManifestResourceInfo info);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern IntPtr GetManifestResourceInternal(string name, out int size, out Module module);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern virtual string[] GetManifestResourceNames();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Module[] GetModulesInternal();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern AssemblyName[] GetReferencedAssemblies();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type[] GetTypes(bool exportedOnly);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type InternalGetType(Module module, string name, bool throwOnError, bool ignoreCase);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string InternalImageRuntimeVersion();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string get_code_base(bool escaped);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern bool get_global_assembly_cache();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string get_location();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Assembly load_with_partial_name(string name, object evidence);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int OrvaDebugger_GetMethodToken(MethodBase method);

        public virtual AssemblyName GetName()
        {
            AssemblyName an = new AssemblyName();
            FillName(this, an);
            return an;
        }

        public virtual string CodeBase
        {
            get { return get_code_base(false); }
        }

        public virtual string EscapedCodeBase
        {
            get { return get_code_base(true); }
        }

        public virtual string Location
        {
            get { return get_location(); }
        }

        public extern virtual MethodInfo EntryPoint
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public extern bool ReflectionOnly
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public bool GlobalAssemblyCache
        {
            get { return get_global_assembly_cache(); }
        }

        public virtual string ImageRuntimeVersion
        {
            get { return InternalImageRuntimeVersion(); }
        }

        public virtual Module ManifestModule
        {
            get { return GetManifestModuleInternal(); }
        }

        public virtual Type[] GetTypes()
        {
            return GetTypes(false);
        }

        public virtual Type[] GetExportedTypes()
        {
            return GetTypes(true);
        }

        public virtual Type GetType(string name)
        {
            return GetType(name, false, false);
        }

        public virtual Type GetType(string name, bool throwOnError)
        {
            return GetType(name, throwOnError, false);
        }

        public Type GetType(string name, bool throwOnError, bool ignoreCase)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (name.Length == 0)
                throw new ArgumentException("name", "Name cannot be empty");
            return InternalGetType(null, name, throwOnError, ignoreCase);
        }

        public virtual Module[] GetModules()
        {
            return GetModulesInternal();
        }

        public virtual Module[] GetLoadedModules()
        {
            return GetModulesInternal();
        }

        public virtual string[] GetFiles()
        {
            return (string[])GetFilesInternal(null, false);
        }

        public virtual string[] GetFiles(bool getResourceModules)
        {
            return (string[])GetFilesInternal(null, getResourceModules);
        }

        public virtual string GetFile(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (name.Length == 0)
                throw new ArgumentException("Name cannot be empty");
            return (string)GetFilesInternal(name, true);
        }

        public virtual ManifestResourceInfo GetManifestResourceInfo(string resourceName)
        {
            if (resourceName == null)
                throw new ArgumentNullException("resourceName");
            if (resourceName.Length == 0)
                throw new ArgumentException("String cannot have zero length.");
            ManifestResourceInfo info = new ManifestResourceInfo();
            return GetManifestResourceInfoInternal(resourceName, info) ? info : null;
        }

        // The bytes of a manifest resource of this assembly or of one of its files, or null.
        public virtual byte[] GetManifestResourceBytes(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            int size;
            Module module;
            IntPtr data = GetManifestResourceInternal(name, out size, out module);
            if (data == IntPtr.Zero)
                return null;
            byte[] res = new byte[size];
            Marshal.Copy(data, res, 0, size);
            return res;
        }

        public static Assembly LoadWithPartialName(string partialName)
        {
            return load_with_partial_name(partialName, null);
        }

        // Embedded data is read in place: the module object that comes with it keeps the image loaded.
        // A resource in a file of its own (linked, no metadata) is opened from the assembly's folder,
        // one in another assembly is asked of that assembly.
        public unsafe virtual System.IO.Stream GetManifestResourceStream(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (name.Length == 0)
                throw new ArgumentException("String cannot have zero length.");
            int size;
            Module module;
            IntPtr data = GetManifestResourceInternal(name, out size, out module);
            if (data != IntPtr.Zero)
                return new ResourceStream((byte*) data, size, module);
            ManifestResourceInfo info = GetManifestResourceInfo(name);
            if (info == null)
                return null;
            if (info.ReferencedAssembly != null && info.ReferencedAssembly != this)
                return info.ReferencedAssembly.GetManifestResourceStream(name);
            if (info.FileName != null && (info.ResourceLocation & ResourceLocation.Embedded) == 0) {
                string path = GetFile(info.FileName);
                if (path == null)
                    return null;
                return new System.IO.FileStream(path, System.IO.FileMode.Open, System.IO.FileAccess.Read);
            }
            return null;
        }

        public virtual System.IO.Stream GetManifestResourceStream(Type type, string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            string ns = type != null ? type.Namespace : null;
            return GetManifestResourceStream(ns == null || ns.Length == 0 ? name : ns + "." + name);
        }

        sealed unsafe class ResourceStream : System.IO.UnmanagedMemoryStream
        {
            // Held so the image the data lies in stays loaded while the stream is reachable.
            Module module;

            internal ResourceStream(byte* data, int size, Module module)
                : base(data, size, size, System.IO.FileAccess.Read)
            {
                this.module = module;
            }
        }
    }

    public partial class Module
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void Close();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type GetGlobalType();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string GetGuidInternal();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr GetHINSTANCE(IntPtr module);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int GetMDStreamVersion(IntPtr module);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void GetPEKind(IntPtr module, out PortableExecutableKinds peKind, out ImageFileMachine machine);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type[] InternalGetTypes();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr ResolveTypeToken(IntPtr module, int token, IntPtr[] typeArgs, IntPtr[] methodArgs, out int error);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr ResolveMethodToken(IntPtr module, int token, IntPtr[] typeArgs, IntPtr[] methodArgs, out int error);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr ResolveFieldToken(IntPtr module, int token, IntPtr[] typeArgs, IntPtr[] methodArgs, out int error);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern MemberInfo ResolveMemberToken(IntPtr module, int token, IntPtr[] typeArgs, IntPtr[] methodArgs, out int error);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string ResolveStringToken(IntPtr module, int token, out int error);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern byte[] ResolveSignature(IntPtr module, int token, out int error);

        public extern int MetadataToken
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public string FullyQualifiedName
        {
            get { return fqname; }
        }

        public bool IsResource()
        {
            return is_resource;
        }

        // The module version id as the runtime writes it, or null for a module without an image.
        public string ModuleVersionIdText
        {
            get { return GetGuidInternal(); }
        }

        public int MDStreamVersion
        {
            get {
                if (_impl == IntPtr.Zero)
                    throw new NotSupportedException();
                return GetMDStreamVersion(_impl);
            }
        }

        public Type[] GetTypes()
        {
            return InternalGetTypes();
        }

        public Type GetGlobalTypeOrNull()
        {
            return GetGlobalType();
        }

        public void GetPEKind(out PortableExecutableKinds peKind, out ImageFileMachine machine)
        {
            if (_impl == IntPtr.Zero)
                throw new NotSupportedException();
            GetPEKind(_impl, out peKind, out machine);
        }

        public IntPtr HInstance
        {
            get { return GetHINSTANCE(_impl); }
        }

        private static IntPtr[] Handles(Type[] types)
        {
            if (types == null)
                return null;
            IntPtr[] res = new IntPtr[types.Length];
            for (int i = 0; i < types.Length; i++) {
                if (types[i] == null)
                    throw new ArgumentException("Must not contain null values.");
                res[i] = types[i].TypeHandle.Value;
            }
            return res;
        }

        private Exception ResolveError(int token, int error)
        {
            if (error == 0)
                return new ArgumentOutOfRangeException("metadataToken", "Token " + token + " is not valid in the scope of module " + name);
            return new ArgumentException("Token " + token + " is not a valid token in the scope of module " + name, "metadataToken");
        }

        // The error code of the last resolution: 0 out of range, 1 wrong table, 2 other.
        public int ResolveTypeTokenError(int metadataToken)
        {
            int error;
            ResolveTypeToken(_impl, metadataToken, null, null, out error);
            return error;
        }

        public Type ResolveType(int metadataToken)
        {
            return ResolveType(metadataToken, null, null);
        }

        public Type ResolveType(int metadataToken, Type[] genericTypeArguments, Type[] genericMethodArguments)
        {
            int error;
            IntPtr handle = ResolveTypeToken(_impl, metadataToken, Handles(genericTypeArguments), Handles(genericMethodArguments), out error);
            if (handle == IntPtr.Zero)
                throw ResolveError(metadataToken, error);
            return Type.GetTypeFromHandle(new RuntimeTypeHandle(handle));
        }

        public MethodBase ResolveMethod(int metadataToken)
        {
            return ResolveMethod(metadataToken, null, null);
        }

        public MethodBase ResolveMethod(int metadataToken, Type[] genericTypeArguments, Type[] genericMethodArguments)
        {
            int error;
            IntPtr handle = ResolveMethodToken(_impl, metadataToken, Handles(genericTypeArguments), Handles(genericMethodArguments), out error);
            if (handle == IntPtr.Zero)
                throw ResolveError(metadataToken, error);
            return MethodBase.GetMethodFromHandle(new RuntimeMethodHandle(handle));
        }

        public FieldInfo ResolveField(int metadataToken)
        {
            return ResolveField(metadataToken, null, null);
        }

        public FieldInfo ResolveField(int metadataToken, Type[] genericTypeArguments, Type[] genericMethodArguments)
        {
            int error;
            IntPtr handle = ResolveFieldToken(_impl, metadataToken, Handles(genericTypeArguments), Handles(genericMethodArguments), out error);
            if (handle == IntPtr.Zero)
                throw ResolveError(metadataToken, error);
            return FieldInfo.GetFieldFromHandle(new RuntimeFieldHandle(handle));
        }

        public MemberInfo ResolveMember(int metadataToken)
        {
            return ResolveMember(metadataToken, null, null);
        }

        public MemberInfo ResolveMember(int metadataToken, Type[] genericTypeArguments, Type[] genericMethodArguments)
        {
            int error;
            MemberInfo m = ResolveMemberToken(_impl, metadataToken, Handles(genericTypeArguments), Handles(genericMethodArguments), out error);
            if (m == null)
                throw ResolveError(metadataToken, error);
            return m;
        }

        public string ResolveString(int metadataToken)
        {
            int error;
            string s = ResolveStringToken(_impl, metadataToken, out error);
            if (s == null)
                throw ResolveError(metadataToken, error);
            return s;
        }

        public byte[] ResolveSignature(int metadataToken)
        {
            int error;
            byte[] res = ResolveSignature(_impl, metadataToken, out error);
            if (res == null)
                throw ResolveError(metadataToken, error);
            return res;
        }

        public override string ToString()
        {
            return name;
        }
    }

    public abstract partial class MethodBase
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern MethodBody GetMethodBodyInternal(IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern MethodBase GetMethodFromHandleInternal(IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern MethodBase GetMethodFromHandleInternalType(IntPtr method, IntPtr type);

        public static MethodBase GetMethodFromHandle(RuntimeMethodHandle handle)
        {
            if (handle.Value == IntPtr.Zero)
                throw new ArgumentException("The handle is invalid.");
            return GetMethodFromHandleInternalType(handle.Value, IntPtr.Zero);
        }

        public static MethodBase GetMethodFromHandle(RuntimeMethodHandle handle, RuntimeTypeHandle declaringType)
        {
            if (handle.Value == IntPtr.Zero)
                throw new ArgumentException("The handle is invalid.");
            return GetMethodFromHandleInternalType(handle.Value, declaringType.Value);
        }

        public virtual MethodBody GetMethodBody()
        {
            return null;
        }

        public virtual RuntimeMethodHandle MethodHandle
        {
            get { throw new NotSupportedException(); }
        }

        public virtual bool IsGenericMethod
        {
            get { return false; }
        }

        public virtual bool IsGenericMethodDefinition
        {
            get { return false; }
        }

        public virtual Type[] GetGenericArguments()
        {
            throw new NotSupportedException();
        }
    }

    public abstract partial class MethodInfo
    {
        public virtual MethodInfo GetGenericMethodDefinition()
        {
            throw new NotSupportedException();
        }

        public virtual MethodInfo MakeGenericMethod(params Type[] typeArguments)
        {
            throw new NotSupportedException();
        }

        public virtual ParameterInfo ReturnParameter
        {
            get { return null; }
        }
    }

    internal partial struct OrvaMethodInfo
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern MarshalAsAttribute get_retval_marshal(IntPtr handle);
    }

    internal partial class OrvaMethod
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern MethodInfo GetGenericMethodDefinition_impl();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern MethodInfo MakeGenericMethod_impl(Type[] types);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern DllImportAttribute GetDllImportAttribute(IntPtr mhandle);

        public override extern bool IsGenericMethod
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public override extern bool IsGenericMethodDefinition
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern Type[] GetGenericArguments();

        public override MethodInfo GetGenericMethodDefinition()
        {
            MethodInfo res = GetGenericMethodDefinition_impl();
            if (res == null)
                throw new InvalidOperationException();
            return res;
        }

        public override MethodInfo MakeGenericMethod(params Type[] typeArguments)
        {
            if (typeArguments == null)
                throw new ArgumentNullException("typeArguments");
            if (!IsGenericMethodDefinition)
                throw new InvalidOperationException("not a generic method definition");
            foreach (Type t in typeArguments)
                if (t == null)
                    throw new ArgumentNullException("typeArguments");
            MethodInfo res = MakeGenericMethod_impl(typeArguments);
            if (res == null)
                throw new ArgumentException("Incorrect length");
            return res;
        }

        public override MethodBody GetMethodBody()
        {
            return GetMethodBodyInternal(mhandle);
        }

        public override RuntimeMethodHandle MethodHandle
        {
            get { return new RuntimeMethodHandle(mhandle); }
        }

        public DllImportAttribute DllImportData
        {
            get { return GetDllImportAttribute(mhandle); }
        }

        public override ParameterInfo ReturnParameter
        {
            get { return ParameterInfo.ForReturnValue(ReturnType, this, OrvaMethodInfo.get_retval_marshal(mhandle)); }
        }
    }

    internal partial class OrvaCMethod
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern MethodInfo GetGenericMethodDefinition_impl();

        public override RuntimeMethodHandle MethodHandle
        {
            get { return new RuntimeMethodHandle(mhandle); }
        }

        public override MethodBody GetMethodBody()
        {
            return GetMethodBodyInternal(mhandle);
        }
    }

    public abstract partial class FieldInfo
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type[] GetTypeModifiers(bool optional);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern MarshalAsAttribute get_marshal_info();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern FieldInfo internal_from_handle_type(IntPtr field_handle, IntPtr type_handle);

        public static FieldInfo GetFieldFromHandle(RuntimeFieldHandle handle)
        {
            if (handle.Value == IntPtr.Zero)
                throw new ArgumentException("The handle is invalid.");
            return internal_from_handle_type(handle.Value, IntPtr.Zero);
        }

        public static FieldInfo GetFieldFromHandle(RuntimeFieldHandle handle, RuntimeTypeHandle declaringType)
        {
            if (handle.Value == IntPtr.Zero)
                throw new ArgumentException("The handle is invalid.");
            FieldInfo fi = internal_from_handle_type(handle.Value, declaringType.Value);
            if (fi == null)
                throw new ArgumentException("The field handle and the type handle are incompatible.");
            return fi;
        }

        public virtual Type[] GetRequiredCustomModifiers()
        {
            Type[] types = GetTypeModifiers(false);
            return types == null ? Type.EmptyTypes : types;
        }

        public virtual Type[] GetOptionalCustomModifiers()
        {
            Type[] types = GetTypeModifiers(true);
            return types == null ? Type.EmptyTypes : types;
        }

        public MarshalAsAttribute MarshalAs
        {
            get { return get_marshal_info(); }
        }

        public virtual RuntimeFieldHandle FieldHandle
        {
            get { throw new NotSupportedException(); }
        }
    }

    internal partial class OrvaField
    {
        public override RuntimeFieldHandle FieldHandle
        {
            get { return fhandle; }
        }
    }

    internal partial class OrvaProperty
    {
        public override Type[] GetRequiredCustomModifiers()
        {
            Type[] types = OrvaPropertyInfo.GetTypeModifiers(this, false);
            return types == null ? Type.EmptyTypes : types;
        }

        public override Type[] GetOptionalCustomModifiers()
        {
            Type[] types = OrvaPropertyInfo.GetTypeModifiers(this, true);
            return types == null ? Type.EmptyTypes : types;
        }

        public override object GetRawConstantValue()
        {
            return OrvaPropertyInfo.get_default_value(this);
        }
    }

    internal partial struct OrvaPropertyInfo
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern Type[] GetTypeModifiers(OrvaProperty prop, bool optional);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern object get_default_value(OrvaProperty prop);
    }

    public abstract partial class PropertyInfo
    {
        public virtual Type[] GetRequiredCustomModifiers()
        {
            return Type.EmptyTypes;
        }

        public virtual Type[] GetOptionalCustomModifiers()
        {
            return Type.EmptyTypes;
        }

        public virtual object GetRawConstantValue()
        {
            throw new NotSupportedException();
        }
    }

    public partial class ParameterInfo
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int GetMetadataToken();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Type[] GetTypeModifiers(bool optional);

        internal static ParameterInfo ForParameter(Type type, MemberInfo member, int position, string name, ParameterAttributes attrs)
        {
            ParameterInfo p = new ParameterInfo();
            p.ClassImpl = type;
            p.MemberImpl = member;
            p.PositionImpl = position;
            p.NameImpl = name;
            p.AttrsImpl = attrs;
            return p;
        }

        internal static ParameterInfo ForReturnValue(Type type, MemberInfo member, MarshalAsAttribute marshal)
        {
            ParameterInfo p = new ParameterInfo();
            p.ClassImpl = type;
            p.MemberImpl = member;
            p.PositionImpl = -1;
            p.marshalAs = marshal;
            return p;
        }

        public int MetadataToken
        {
            get { return GetMetadataToken(); }
        }

        public virtual object DefaultValue
        {
            get { return DefaultValueImpl; }
        }

        public virtual ParameterAttributes Attributes
        {
            get { return AttrsImpl; }
        }

        public virtual MemberInfo Member
        {
            get { return MemberImpl; }
        }

        public MarshalAsAttribute MarshalAs
        {
            get { return marshalAs; }
        }

        public virtual Type[] GetRequiredCustomModifiers()
        {
            Type[] types = GetTypeModifiers(false);
            return types == null ? Type.EmptyTypes : types;
        }

        public virtual Type[] GetOptionalCustomModifiers()
        {
            Type[] types = GetTypeModifiers(true);
            return types == null ? Type.EmptyTypes : types;
        }
    }

    // The runtime fills the first four fields of each entry (LAYOUTS.md); the arguments are
    // decoded on first use.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class CustomAttributeData
    {
        private ConstructorInfo ctorInfo;
        private Assembly assembly;
        private IntPtr data;
        private uint data_length;
        // Decoded on first use.
        private object ctorArgs;
        private object namedArgs;

        internal CustomAttributeData()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void ResolveArgumentsInternal(ConstructorInfo ctor, Assembly assembly, IntPtr data, uint data_length,
                                                            out object[] ctorArgs, out object[] namedArgs);

        private void Resolve()
        {
            if (ctorArgs != null)
                return;
            object[] typed, named;
            ResolveArgumentsInternal(ctorInfo, assembly, data, data_length, out typed, out named);
            List<CustomAttributeTypedArgument> t = new List<CustomAttributeTypedArgument>();
            List<CustomAttributeNamedArgument> n = new List<CustomAttributeNamedArgument>();
            if (typed != null)
                foreach (object o in typed)
                    t.Add((CustomAttributeTypedArgument)o);
            if (named != null)
                foreach (object o in named)
                    n.Add((CustomAttributeNamedArgument)o);
            namedArgs = n;
            ctorArgs = t;
        }

        public ConstructorInfo Constructor
        {
            get { return ctorInfo; }
        }

        public IList<CustomAttributeTypedArgument> ConstructorArguments
        {
            get { Resolve(); return (IList<CustomAttributeTypedArgument>)ctorArgs; }
        }

        public IList<CustomAttributeNamedArgument> NamedArguments
        {
            get { Resolve(); return (IList<CustomAttributeNamedArgument>)namedArgs; }
        }

        public static IList<CustomAttributeData> GetCustomAttributes(MemberInfo target)
        {
            return Wrap(OrvaCustomAttrs.GetCustomAttributesDataInternal(target));
        }

        public static IList<CustomAttributeData> GetCustomAttributes(Assembly target)
        {
            return Wrap(OrvaCustomAttrs.GetCustomAttributesDataInternal(target));
        }

        public static IList<CustomAttributeData> GetCustomAttributes(Module target)
        {
            return Wrap(OrvaCustomAttrs.GetCustomAttributesDataInternal(target));
        }

        public static IList<CustomAttributeData> GetCustomAttributes(ParameterInfo target)
        {
            return Wrap(OrvaCustomAttrs.GetCustomAttributesDataInternal(target));
        }

        private static IList<CustomAttributeData> Wrap(CustomAttributeData[] items)
        {
            return new List<CustomAttributeData>(items);
        }

        public override string ToString()
        {
            string s = "[" + ctorInfo.DeclaringType.FullName + "(";
            IList<CustomAttributeTypedArgument> args = ConstructorArguments;
            for (int i = 0; i < args.Count; i++)
                s += (i > 0 ? ", " : "") + args[i].ToString();
            IList<CustomAttributeNamedArgument> named = NamedArguments;
            for (int i = 0; i < named.Count; i++)
                s += (i > 0 || args.Count > 0 ? ", " : "") + named[i].ToString();
            return s + ")]";
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public struct CustomAttributeTypedArgument
    {
        private Type argumentType;
        private object value;

        public CustomAttributeTypedArgument(Type argumentType, object value)
        {
            this.argumentType = argumentType;
            this.value = value;
        }

        public Type ArgumentType
        {
            get { return argumentType; }
        }

        public object Value
        {
            get { return value; }
        }

        public override string ToString()
        {
            if (value is string)
                return "\"" + value + "\"";
            return value == null ? "null" : value.ToString();
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public struct CustomAttributeNamedArgument
    {
        private CustomAttributeTypedArgument typedArgument;
        private MemberInfo memberInfo;

        public CustomAttributeNamedArgument(MemberInfo memberInfo, CustomAttributeTypedArgument typedArgument)
        {
            this.memberInfo = memberInfo;
            this.typedArgument = typedArgument;
        }

        public MemberInfo MemberInfo
        {
            get { return memberInfo; }
        }

        public CustomAttributeTypedArgument TypedValue
        {
            get { return typedArgument; }
        }

        public override string ToString()
        {
            return memberInfo.Name + " = " + typedArgument.ToString();
        }
    }
}

namespace System
{
    internal static partial class OrvaCustomAttrs
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern System.Reflection.CustomAttributeData[] GetCustomAttributesDataInternal(object obj);
    }
}
