using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace System.Reflection.Emit
{
    // An assembly defined at run time. The runtime's dynamic assembly is made when the builder
    // is (basic_init); the assembly answers for its modules and types itself, since the runtime
    // has no file behind them to enumerate.
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class AssemblyBuilder : Assembly
    {
        internal IntPtr dynamic_assembly;
        internal MethodInfo entry_point;
        internal ModuleBuilder[] modules;
        internal string name;
        internal string dir;
        internal CustomAttributeBuilder[] cattrs;
        internal OrvaResource[] resources;
        internal byte[] public_key;
        internal string version;
        internal string culture;
        internal uint algid;
        internal uint flags;
        internal PEFileKinds pekind;
        internal bool delay_sign;
        internal uint access;
        internal Module[] loaded_modules;
        internal OrvaWin32Resource[] win32_resources;
        internal RefEmitPermissionSet[] permissions_minimum;
        internal RefEmitPermissionSet[] permissions_optional;
        internal RefEmitPermissionSet[] permissions_refused;
        internal PortableExecutableKinds peKind;
        internal ImageFileMachine machine;
        internal bool corlib_internal;
        internal Type[] type_forwarders;
        internal byte[] pktoken;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void basic_init(AssemblyBuilder ab);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Module InternalAddModule(string fileName);

        internal AssemblyBuilder(AssemblyName n, string directory, AssemblyBuilderAccess access, bool corlib_internal)
        {
            if (n == null)
                throw new ArgumentNullException("name");
            if (access != AssemblyBuilderAccess.Run && access != AssemblyBuilderAccess.Save
                && access != AssemblyBuilderAccess.RunAndSave)
                throw new ArgumentException("Illegal enum value: " + (int) access + ".", "access");
            EmitUtil.CheckName(n.Name, "name");
            string text = n.Name;
            if (text.IndexOf('/') >= 0 || text.IndexOf('\\') >= 0 || text.IndexOf(':') >= 0 || text[0] == ' ')
                throw new ArgumentException("Assembly names may not begin with whitespace or contain the characters '/', '\\' or ':'.", "name");
            // The runtime copies a token of exactly 16 bytes; anything else is refused here, before
            // the assembly exists.
            byte[] token = n.GetPublicKeyToken();
            if (token != null && token.Length != 0 && token.Length != 16)
                throw new ArgumentException("The public key token must be empty or 16 bytes long.", "name");
            EmitUtil.CheckText(directory, "dir");
            name = text;
            dir = directory;
            this.access = (uint) access;
            this.corlib_internal = corlib_internal;
            if (n.Version != null)
                version = n.Version.ToString();
            pktoken = token != null && token.Length != 0 ? (byte[]) token.Clone() : null;
            byte[] key = n.GetPublicKey();
            if (key != null && key.Length != 0)
                public_key = (byte[]) key.Clone();
            flags = (uint) n.Flags;
            pekind = PEFileKinds.Dll;
            peKind = PortableExecutableKinds.ILOnly;
            machine = ImageFileMachine.I386;
            basic_init(this);
        }

        public static AssemblyBuilder DefineDynamicAssembly(AssemblyName name, AssemblyBuilderAccess access)
        {
            return AppDomain.CurrentDomain.DefineDynamicAssembly(name, access);
        }

        internal bool IsSave
        {
            get { return (access & (uint) AssemblyBuilderAccess.Save) != 0; }
        }

        internal bool IsRun
        {
            get { return (access & (uint) AssemblyBuilderAccess.Run) != 0; }
        }

        public ModuleBuilder DefineDynamicModule(string name)
        {
            return DefineDynamicModule(name, name, false, true);
        }

        public ModuleBuilder DefineDynamicModule(string name, bool emitSymbolInfo)
        {
            return DefineDynamicModule(name, name, emitSymbolInfo, true);
        }

        public ModuleBuilder DefineDynamicModule(string name, string fileName)
        {
            return DefineDynamicModule(name, fileName, false, false);
        }

        public ModuleBuilder DefineDynamicModule(string name, string fileName, bool emitSymbolInfo)
        {
            return DefineDynamicModule(name, fileName, emitSymbolInfo, false);
        }

        private ModuleBuilder DefineDynamicModule(string name, string fileName, bool emitSymbolInfo, bool transient)
        {
            EmitUtil.CheckName(name, "name");
            if (!transient) {
                EmitUtil.CheckName(fileName, "fileName");
                if (!IsSave)
                    throw new NotSupportedException("Cannot define a persistable module in a transient assembly.");
                if (fileName.IndexOf('/') >= 0 || fileName.IndexOf('\\') >= 0 || fileName.IndexOf(':') >= 0)
                    throw new ArgumentException("The file name must not contain a path.", "fileName");
            }
            if (modules != null) {
                for (int i = 0; i < modules.Length; i++) {
                    if (modules[i].name == name)
                        throw new ArgumentException("Duplicate name '" + name + "'.", "name");
                }
            }
            ModuleBuilder mb = new ModuleBuilder(this, name, fileName, modules == null, transient);
            EmitUtil.Append(ref modules, mb);
            return mb;
        }

        public ModuleBuilder GetDynamicModule(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (name.Length == 0)
                throw new ArgumentException("Empty name is not legal.", "name");
            if (modules != null) {
                for (int i = 0; i < modules.Length; i++) {
                    if (modules[i].name == name)
                        return modules[i];
                }
            }
            return null;
        }

        public void SetEntryPoint(MethodInfo entryMethod)
        {
            SetEntryPoint(entryMethod, PEFileKinds.ConsoleApplication);
        }

        public void SetEntryPoint(MethodInfo entryMethod, PEFileKinds fileKind)
        {
            if (entryMethod == null)
                throw new ArgumentNullException("entryMethod");
            if (entryMethod.DeclaringType == null || entryMethod.DeclaringType.Assembly != this)
                throw new InvalidOperationException("Entry method is not defined in the same assembly.");
            entry_point = entryMethod;
            pekind = fileKind;
        }

        public override MethodInfo EntryPoint
        {
            get { return entry_point; }
        }

        public void SetCustomAttribute(CustomAttributeBuilder customBuilder)
        {
            if (customBuilder == null)
                throw new ArgumentNullException("customBuilder");
            // A forwarder is an ExportedType row, not an attribute row.
            if (customBuilder.Ctor.DeclaringType == typeof(TypeForwardedToAttribute)) {
                EmitUtil.Append(ref type_forwarders, ForwardedType(customBuilder.Data));
                return;
            }
            EmitUtil.Append(ref cattrs, customBuilder);
        }

        // The type named by a TypeForwardedToAttribute blob: prolog 01 00, then the type's name.
        private static Type ForwardedType(byte[] blob)
        {
            if (blob.Length < 3 || blob[0] != 1 || blob[1] != 0)
                throw new ArgumentException("The forwarder's attribute blob is malformed.", "customBuilder");
            int pos = 2;
            int len = blob[pos++];
            if ((len & 0x80) != 0) {
                if ((len & 0x40) == 0)
                    len = ((len & 0x3F) << 8) | blob[pos++];
                else
                    throw new ArgumentException("The forwarder's attribute blob is malformed.", "customBuilder");
            }
            if (len == 0xFF || pos + len > blob.Length)
                throw new ArgumentException("The forwarder's attribute blob is malformed.", "customBuilder");
            string name = Encoding.UTF8.GetString(blob, pos, len);
            return Type.GetType(name, true);
        }

        public void SetCustomAttribute(ConstructorInfo con, byte[] binaryAttribute)
        {
            SetCustomAttribute(new CustomAttributeBuilder(con, binaryAttribute));
        }

        public void Save(string assemblyFileName)
        {
            Save(assemblyFileName, PortableExecutableKinds.ILOnly, ImageFileMachine.I386);
        }

        // Every other module is saved first: the manifest module's File rows hash their files.
        public void Save(string assemblyFileName, PortableExecutableKinds portableExecutableKind, ImageFileMachine imageFileMachine)
        {
            if (assemblyFileName == null)
                throw new ArgumentNullException("assemblyFileName");
            if (assemblyFileName.Length == 0)
                throw new ArgumentException("Empty file name is not legal.", "assemblyFileName");
            if (assemblyFileName.IndexOf('/') >= 0 || assemblyFileName.IndexOf('\\') >= 0 || assemblyFileName.IndexOf(':') >= 0)
                throw new ArgumentException("The file name must not contain a path.", "assemblyFileName");
            if (!IsSave)
                throw new NotSupportedException("Cannot save a transient assembly.");
            ModuleBuilder main = null;
            if (modules != null) {
                for (int i = 0; i < modules.Length; i++) {
                    if (modules[i].fqname == assemblyFileName)
                        main = modules[i];
                }
                if (main == null)
                    main = modules[0];
            }
            if (main != null && main.saved)
                throw new InvalidOperationException("The assembly has been saved already.");
            if (main == null)
                main = DefineDynamicModule(assemblyFileName, assemblyFileName);
            if (!main.is_main) {
                for (int i = 0; i < modules.Length; i++)
                    modules[i].is_main = modules[i] == main;
            }
            peKind = portableExecutableKind;
            machine = imageFileMachine;
            for (int i = 0; i < modules.Length; i++) {
                if (modules[i] != main && !modules[i].saved)
                    modules[i].Save(OutputPath(modules[i].fqname));
            }
            main.Save(OutputPath(assemblyFileName));
        }

        private string OutputPath(string fileName)
        {
            return dir == null ? fileName : Path.Combine(dir, fileName);
        }

        // A file beside the assembly that holds a resource; the manifest hashes it when saved.
        public void AddResourceFile(string name, string fileName)
        {
            AddResourceFile(name, fileName, ResourceAttributes.Public);
        }

        public void AddResourceFile(string name, string fileName, ResourceAttributes attribute)
        {
            EmitUtil.CheckName(name, "name");
            EmitUtil.CheckName(fileName, "fileName");
            if (fileName.IndexOf('/') >= 0 || fileName.IndexOf('\\') >= 0 || fileName.IndexOf(':') >= 0)
                throw new ArgumentException("The file name must not contain a path.", "fileName");
            CheckResourceName(name);
            string path = OutputPath(fileName);
            if (!File.Exists(path))
                throw new FileNotFoundException("Could not find file \"" + path + "\"", path);
            OrvaResource res = new OrvaResource();
            res.name = name;
            res.filename = path;
            res.attrs = (uint) attribute;
            Grow(ref resources, res);
        }

        internal void CheckResourceName(string name)
        {
            if (resources != null) {
                for (int i = 0; i < resources.Length; i++) {
                    if (resources[i].name == name)
                        throw new ArgumentException("Duplicate resource name within an assembly.", "name");
                }
            }
            if (modules != null) {
                for (int i = 0; i < modules.Length; i++) {
                    OrvaResource[] more = modules[i].resources;
                    for (int j = 0; more != null && j < more.Length; j++) {
                        if (more[j].name == name)
                            throw new ArgumentException("Duplicate resource name within an assembly.", "name");
                    }
                }
            }
        }

        // An existing module file (a netmodule) becomes a module of this assembly.
        public Module AddModule(string fileName)
        {
            if (fileName == null)
                throw new ArgumentNullException("fileName");
            if (fileName.Length == 0)
                throw new ArgumentException("Empty file name is not legal.", "fileName");
            Module m = InternalAddModule(fileName);
            Grow(ref loaded_modules, m);
            return m;
        }

        public void DefineUnmanagedResource(string resourceFileName)
        {
            if (resourceFileName == null)
                throw new ArgumentNullException("resourceFileName");
            if (resourceFileName.Length == 0)
                throw new ArgumentException("Empty file name is not legal.", "resourceFileName");
            if (!File.Exists(resourceFileName))
                throw new FileNotFoundException("Could not find file \"" + resourceFileName + "\"", resourceFileName);
            DefineUnmanagedResource(File.ReadAllBytes(resourceFileName));
        }

        // A compiled resource script (.res): a list of entries, each a header and its data, every
        // one 4-byte aligned. The leading empty entry is skipped.
        public void DefineUnmanagedResource(byte[] resource)
        {
            if (resource == null)
                throw new ArgumentNullException("resource");
            if (win32_resources != null)
                throw new ArgumentException("Native resource has already been defined.");
            OrvaWin32Resource[] list = new OrvaWin32Resource[0];
            int pos = 0;
            while (pos + 8 <= resource.Length) {
                int dataSize = ReadInt(resource, pos);
                int headerSize = ReadInt(resource, pos + 4);
                if (dataSize < 0 || headerSize < 32 || headerSize > resource.Length - pos
                    || dataSize > resource.Length - pos - headerSize)
                    throw new ArgumentException("The resource data is not a valid .res image.", "resource");
                int p = pos + 8;
                int type = ReadId(resource, ref p, pos + headerSize);
                int id = ReadId(resource, ref p, pos + headerSize);
                p = (p + 3) & ~3;
                if (p + 16 > pos + headerSize)
                    throw new ArgumentException("The resource data is not a valid .res image.", "resource");
                int lang = resource[p + 6] | (resource[p + 7] << 8);
                if (dataSize != 0 || type != 0) {
                    OrvaWin32Resource res = new OrvaWin32Resource();
                    res.res_type = type;
                    res.res_id = id;
                    res.lang_id = lang;
                    res.data = new byte[dataSize];
                    Array.Copy(resource, pos + headerSize, res.data, 0, dataSize);
                    Grow(ref list, res);
                }
                pos = (pos + headerSize + dataSize + 3) & ~3;
            }
            win32_resources = list;
        }

        internal static void Grow<T>(ref T[] array, T item)
        {
            T[] grown = new T[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        private static int ReadInt(byte[] b, int p)
        {
            return b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (b[p + 3] << 24);
        }

        // Only numeric ids (0xFFFF, then the id) are taken: the writer's directory has id entries only.
        private static int ReadId(byte[] b, ref int p, int end)
        {
            if (p + 4 > end)
                throw new ArgumentException("The resource data is not a valid .res image.", "resource");
            if (b[p] != 0xFF || b[p + 1] != 0xFF)
                throw new ArgumentException("Resources named by strings are not supported; use numeric ids.", "resource");
            int id = b[p + 2] | (b[p + 3] << 8);
            p += 4;
            return id;
        }

        public override Type[] GetTypes()
        {
            Type[] res = new Type[0];
            if (modules != null) {
                for (int i = 0; i < modules.Length; i++) {
                    Type[] more = modules[i].GetTypes();
                    Type[] all = new Type[res.Length + more.Length];
                    Array.Copy(res, all, res.Length);
                    Array.Copy(more, 0, all, res.Length, more.Length);
                    res = all;
                }
            }
            if (loaded_modules != null) {
                for (int i = 0; i < loaded_modules.Length; i++) {
                    Type[] more = loaded_modules[i].GetTypes();
                    Type[] all = new Type[res.Length + more.Length];
                    Array.Copy(res, all, res.Length);
                    Array.Copy(more, 0, all, res.Length, more.Length);
                    res = all;
                }
            }
            return res;
        }

        public override Type[] GetExportedTypes()
        {
            Type[] all = GetTypes();
            int n = 0;
            for (int i = 0; i < all.Length; i++) {
                if (IsVisible(all[i]))
                    all[n++] = all[i];
            }
            Type[] res = new Type[n];
            Array.Copy(all, res, n);
            return res;
        }

        private static bool IsVisible(Type t)
        {
            for (; t != null; t = t.DeclaringType) {
                TypeAttributes vis = t.Attributes & TypeAttributes.VisibilityMask;
                if (vis != TypeAttributes.Public && vis != TypeAttributes.NestedPublic)
                    return false;
            }
            return true;
        }

        public override Module[] GetModules()
        {
            return GetModules(true);
        }

        public override Module[] GetLoadedModules()
        {
            return GetModules(true);
        }

        private Module[] GetModules(bool withLoaded)
        {
            int count = (modules == null ? 0 : modules.Length) + (withLoaded && loaded_modules != null ? loaded_modules.Length : 0);
            Module[] res = new Module[count];
            int n = 0;
            if (modules != null) {
                for (int i = 0; i < modules.Length; i++)
                    res[n++] = modules[i];
            }
            if (withLoaded && loaded_modules != null) {
                for (int i = 0; i < loaded_modules.Length; i++)
                    res[n++] = loaded_modules[i];
            }
            return res;
        }

        public override Module ManifestModule
        {
            get { return modules != null && modules.Length > 0 ? modules[0] : null; }
        }

        public override string Location
        {
            get { return String.Empty; }
        }

        public override string[] GetManifestResourceNames()
        {
            return new string[0];
        }
    }
}

namespace System.Reflection
{
    [Flags]
    public enum ResourceAttributes
    {
        Public = 1,
        Private = 2,
    }
}

namespace System.Runtime.CompilerServices
{
    // On an assembly builder this becomes an ExportedType row forwarding the type.
    [AttributeUsage(AttributeTargets.Assembly, AllowMultiple = true, Inherited = false)]
    public sealed class TypeForwardedToAttribute : Attribute
    {
        private Type destination;

        public TypeForwardedToAttribute(Type destination)
        {
            this.destination = destination;
        }

        public Type Destination
        {
            get { return destination; }
        }
    }
}
