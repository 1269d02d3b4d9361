using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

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
            EmitUtil.Append(ref cattrs, customBuilder);
        }

        public void SetCustomAttribute(ConstructorInfo con, byte[] binaryAttribute)
        {
            SetCustomAttribute(new CustomAttributeBuilder(con, binaryAttribute));
        }

        // Saving writes the image file, which this runtime does not do yet.
        public void Save(string assemblyFileName)
        {
            if (assemblyFileName == null)
                throw new ArgumentNullException("assemblyFileName");
            if (!IsSave)
                throw new NotSupportedException("Cannot save a transient assembly.");
            throw new NotSupportedException("Saving a dynamic assembly is not supported yet.");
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
