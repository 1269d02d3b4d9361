using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A module defined at run time: it owns the dynamic image in which the runtime gives every
    // member a token, and it hands out the row numbers of the definitions made through it.
    [StructLayout(LayoutKind.Sequential)]
    public partial class ModuleBuilder : Module, TokenGenerator
    {
        internal IntPtr dynamic_image;
        internal int num_types;
        internal TypeBuilder[] types;
        internal CustomAttributeBuilder[] cattrs;
        internal byte[] guid;
        internal int table_idx;
        internal AssemblyBuilder assemblyb;
        internal MethodBuilder[] global_methods;
        internal FieldBuilder[] global_fields;
        internal bool is_main;
        internal OrvaResource[] resources;
        internal TypeBuilder global_type;
        internal Type global_type_created;
        internal bool transient;
        internal int[] table_indexes;
        internal bool saved;

        private static int guid_seed;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void basic_init(ModuleBuilder ab);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void set_wrappers_type(ModuleBuilder mb, Type ty);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int getUSIndex(ModuleBuilder mb, string str);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int getToken(ModuleBuilder mb, object obj, bool create_open_instance);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int getMethodToken(ModuleBuilder mb, MethodInfo method, Type[] opt_param_types);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern void RegisterToken(object obj, int token);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Type create_modified_type(TypeBuilder tb, string modifiers);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void WriteToFile(IntPtr handle);

        internal ModuleBuilder(AssemblyBuilder assb, string name, string fullyqname, bool main, bool transient)
        {
            this.name = scopename = name;
            fqname = fullyqname;
            assembly = assemblyb = assb;
            is_main = main;
            this.transient = transient;
            guid = NewGuid();
            // Row 1 of TypeDef is the module's own type; the other tables start at row 1.
            table_indexes = new int[64];
            for (int i = 0; i < table_indexes.Length; i++)
                table_indexes[i] = 1;
            table_indexes[0x02] = 2;
            basic_init(this);
        }

        private static byte[] NewGuid()
        {
            byte[] g = new byte[16];
            uint x = (uint) Environment.TickCount ^ (uint) (++guid_seed * 0x9E3779B9) ^ (uint) DateTime.Now.Ticks;
            for (int i = 0; i < 16; i++) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                g[i] = (byte) x;
            }
            g[7] = (byte) ((g[7] & 0x0F) | 0x40);
            g[8] = (byte) ((g[8] & 0x3F) | 0x80);
            return g;
        }

        internal int get_next_table_index(int table)
        {
            lock (table_indexes)
                return table_indexes[table]++;
        }

        internal AssemblyBuilder AssemblyBuilder
        {
            get { return assemblyb; }
        }

        public bool IsTransient()
        {
            return transient;
        }

        // ---- Types ----

        public TypeBuilder DefineType(string name)
        {
            return DefineType(name, TypeAttributes.NotPublic, null, null, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineType(string name, TypeAttributes attr)
        {
            Type parent = (attr & TypeAttributes.Interface) != 0 ? null : typeof(object);
            return DefineType(name, attr, parent, null, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineType(string name, TypeAttributes attr, Type parent)
        {
            return DefineType(name, attr, parent, null, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineType(string name, TypeAttributes attr, Type parent, Type[] interfaces)
        {
            return DefineType(name, attr, parent, interfaces, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineType(string name, TypeAttributes attr, Type parent, int typesize)
        {
            return DefineType(name, attr, parent, null, PackingSize.Unspecified, typesize);
        }

        public TypeBuilder DefineType(string name, TypeAttributes attr, Type parent, PackingSize packsize)
        {
            return DefineType(name, attr, parent, null, packsize, 0);
        }

        public TypeBuilder DefineType(string name, TypeAttributes attr, Type parent, PackingSize packingSize, int typesize)
        {
            return DefineType(name, attr, parent, null, packingSize, typesize);
        }

        private TypeBuilder DefineType(string name, TypeAttributes attr, Type parent, Type[] interfaces,
                                       PackingSize packingSize, int typesize)
        {
            CheckNotSaved();
            EmitUtil.CheckName(name, "fullname");
            if (FindType(name, false) != null)
                throw new ArgumentException("Duplicate type name within an assembly.", "fullname");
            TypeBuilder res = new TypeBuilder(this, name, attr, parent, interfaces, packingSize, typesize, null);
            AddType(res);
            return res;
        }

        internal void AddType(TypeBuilder tb)
        {
            lock (table_indexes) {
                if (types == null || num_types == types.Length) {
                    TypeBuilder[] grown = new TypeBuilder[types == null ? 8 : types.Length * 2];
                    if (types != null)
                        Array.Copy(types, grown, num_types);
                    types = grown;
                }
                types[num_types++] = tb;
            }
        }

        public EnumBuilder DefineEnum(string name, TypeAttributes visibility, Type underlyingType)
        {
            EmitUtil.CheckName(name, "fullname");
            if (FindType(name, false) != null)
                throw new ArgumentException("Duplicate type name within an assembly.", "fullname");
            EnumBuilder eb = new EnumBuilder(this, name, visibility, underlyingType);
            AddType(eb.TypeBuilder);
            return eb;
        }

        // A type of this module by its full name; nested types are written Outer+Inner.
        internal TypeBuilder FindType(string fullname, bool ignoreCase)
        {
            string[] parts = fullname.Split('+');
            TypeBuilder[] list = types;
            int count = num_types;
            TypeBuilder found = null;
            for (int p = 0; p < parts.Length; p++) {
                found = null;
                for (int i = 0; i < count && list != null; i++) {
                    string n = p == 0 ? list[i].FullName : list[i].Name;
                    if (ignoreCase ? String.Compare(n, parts[p], StringComparison.OrdinalIgnoreCase) == 0 : n == parts[p]) {
                        found = list[i];
                        break;
                    }
                }
                if (found == null)
                    return null;
                list = found.subtypes;
                count = list == null ? 0 : list.Length;
            }
            return found;
        }

        public Type GetType(string className)
        {
            return GetType(className, false, false);
        }

        public Type GetType(string className, bool ignoreCase)
        {
            return GetType(className, false, ignoreCase);
        }

        public Type GetType(string className, bool throwOnError, bool ignoreCase)
        {
            if (className == null)
                throw new ArgumentNullException("className");
            if (className.Length == 0)
                throw new ArgumentException("Empty name is not legal.", "className");
            // Trailing modifiers ("[]", "[,]", "*", "&") apply to the type named before them.
            int end = className.Length;
            while (end > 0 && (className[end - 1] == ']' || className[end - 1] == '*' || className[end - 1] == '&')) {
                if (className[end - 1] == ']') {
                    int open = end - 1;
                    while (open >= 0 && className[open] != '[')
                        open--;
                    if (open < 0)
                        break;
                    end = open;
                } else {
                    end--;
                }
            }
            TypeBuilder tb = FindType(className.Substring(0, end), ignoreCase);
            if (tb == null) {
                if (throwOnError)
                    throw new TypeLoadException("Type '" + className + "' was not found in module '" + name + "'.");
                return null;
            }
            Type res = tb.created != null ? tb.created : tb;
            if (end == className.Length)
                return res;
            res = create_modified_type(tb, className.Substring(end));
            if (res == null && throwOnError)
                throw new TypeLoadException("Type '" + className + "' was not found in module '" + name + "'.");
            return res;
        }

        public new Type[] GetTypes()
        {
            int count = num_types;
            Type[] res = new Type[0];
            for (int i = 0; i < count; i++)
                res = Collect(res, types[i]);
            return res;
        }

        private static Type[] Collect(Type[] list, TypeBuilder tb)
        {
            Type t = tb.created != null ? tb.created : tb;
            Type[] grown = new Type[list.Length + 1];
            Array.Copy(list, grown, list.Length);
            grown[list.Length] = t;
            if (tb.subtypes != null) {
                for (int i = 0; i < tb.subtypes.Length; i++)
                    grown = Collect(grown, tb.subtypes[i]);
            }
            return grown;
        }

        // ---- Global methods and fields ----

        private TypeBuilder GlobalType()
        {
            if (global_type_created != null)
                throw new InvalidOperationException("Unable to change after the global functions have been created.");
            if (global_type == null) {
                global_type = new TypeBuilder(this, TypeAttributes.Abstract | TypeAttributes.Sealed);
                set_wrappers_type(this, global_type);
            }
            return global_type;
        }

        public MethodBuilder DefineGlobalMethod(string name, MethodAttributes attributes, Type returnType, Type[] parameterTypes)
        {
            return DefineGlobalMethod(name, attributes, CallingConventions.Standard, returnType, parameterTypes);
        }

        public MethodBuilder DefineGlobalMethod(string name, MethodAttributes attributes, CallingConventions callingConvention,
                                                Type returnType, Type[] parameterTypes)
        {
            return DefineGlobalMethod(name, attributes, callingConvention, returnType, null, null, parameterTypes, null, null);
        }

        public MethodBuilder DefineGlobalMethod(string name, MethodAttributes attributes, CallingConventions callingConvention,
                                                Type returnType, Type[] requiredReturnTypeCustomModifiers,
                                                Type[] optionalReturnTypeCustomModifiers, Type[] parameterTypes,
                                                Type[][] requiredParameterTypeCustomModifiers,
                                                Type[][] optionalParameterTypeCustomModifiers)
        {
            CheckNotSaved();
            EmitUtil.CheckName(name, "name");
            if ((attributes & MethodAttributes.Static) == 0)
                throw new ArgumentException("Global methods must be static.", "attributes");
            TypeBuilder g = GlobalType();
            MethodBuilder mb = g.DefineMethod(name, attributes, callingConvention, returnType,
                                              requiredReturnTypeCustomModifiers, optionalReturnTypeCustomModifiers,
                                              parameterTypes, requiredParameterTypeCustomModifiers,
                                              optionalParameterTypeCustomModifiers);
            EmitUtil.Append(ref global_methods, mb);
            return mb;
        }

        public MethodBuilder DefinePInvokeMethod(string name, string dllName, MethodAttributes attributes,
                                                 CallingConventions callingConvention, Type returnType, Type[] parameterTypes,
                                                 CallingConvention nativeCallConv, CharSet nativeCharSet)
        {
            return DefinePInvokeMethod(name, dllName, name, attributes, callingConvention, returnType, parameterTypes,
                                       nativeCallConv, nativeCharSet);
        }

        public MethodBuilder DefinePInvokeMethod(string name, string dllName, string entryName, MethodAttributes attributes,
                                                 CallingConventions callingConvention, Type returnType, Type[] parameterTypes,
                                                 CallingConvention nativeCallConv, CharSet nativeCharSet)
        {
            CheckNotSaved();
            if ((attributes & MethodAttributes.Static) == 0)
                throw new ArgumentException("Global methods must be static.", "attributes");
            TypeBuilder g = GlobalType();
            MethodBuilder mb = g.DefinePInvokeMethod(name, dllName, entryName, attributes, callingConvention, returnType,
                                                     parameterTypes, nativeCallConv, nativeCharSet);
            EmitUtil.Append(ref global_methods, mb);
            return mb;
        }

        public FieldBuilder DefineInitializedData(string name, byte[] data, FieldAttributes attributes)
        {
            if (data == null)
                throw new ArgumentNullException("data");
            FieldBuilder fb = DefineUninitializedData(name, data.Length, attributes);
            fb.SetRVAData(data);
            return fb;
        }

        public FieldBuilder DefineUninitializedData(string name, int size, FieldAttributes attributes)
        {
            CheckNotSaved();
            EmitUtil.CheckName(name, "name");
            if (size <= 0 || size > 0x3f0000)
                throw new ArgumentException("Data size must be > 0 and < 0x3f0000", "size");
            TypeBuilder g = GlobalType();
            FieldBuilder fb = g.DefineDataField(name, size, attributes | FieldAttributes.Static);
            EmitUtil.Append(ref global_fields, fb);
            return fb;
        }

        public void CreateGlobalFunctions()
        {
            if (global_type_created != null)
                throw new InvalidOperationException("Global functions can be created only once.");
            if (global_type != null)
                global_type_created = global_type.CreateType();
        }

        public MethodInfo GetMethod(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (global_type_created == null)
                return null;
            return global_type_created.GetMethod(name, BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static);
        }

        public MethodInfo[] GetMethods()
        {
            if (global_type_created == null)
                return new MethodInfo[0];
            return global_type_created.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static);
        }

        public FieldInfo GetField(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (global_type_created == null)
                return null;
            return global_type_created.GetField(name, BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static);
        }

        // A method of an array class (Get, Set, Address, the constructors), for calls on arrays
        // whose element type may be a type under construction.
        public MethodInfo GetArrayMethod(Type arrayClass, string methodName, CallingConventions callingConvention,
                                         Type returnType, Type[] parameterTypes)
        {
            if (arrayClass == null)
                throw new ArgumentNullException("arrayClass");
            if (methodName == null)
                throw new ArgumentNullException("methodName");
            if (methodName.Length == 0)
                throw new ArgumentException("Empty name is not legal.", "methodName");
            if (!arrayClass.IsArray)
                throw new ArgumentException("The type must be an array type.", "arrayClass");
            if ((callingConvention & CallingConventions.Any) == CallingConventions.Any)
                throw new ArgumentException("An array method is either standard or vararg.", "callingConvention");
            EmitUtil.CheckTypes(parameterTypes, "parameterTypes");
            return new OrvaArrayMethod(arrayClass, returnType, methodName, callingConvention, parameterTypes);
        }

        public void SetCustomAttribute(CustomAttributeBuilder customBuilder)
        {
            CheckNotSaved();
            if (customBuilder == null)
                throw new ArgumentNullException("customBuilder");
            EmitUtil.Append(ref cattrs, customBuilder);
        }

        public void SetCustomAttribute(ConstructorInfo con, byte[] binaryAttribute)
        {
            SetCustomAttribute(new CustomAttributeBuilder(con, binaryAttribute));
        }

        // ---- Saving ----

        internal void CheckNotSaved()
        {
            if (saved)
                throw new InvalidOperationException("The module has been saved; it cannot be changed.");
        }

        // The file is opened without truncation; the writer sets its end, so a refused save leaves
        // an existing file as it was.
        internal void Save(string path)
        {
            OrvaIOError error;
            IntPtr handle = OrvaIO.Open(path, FileMode.OpenOrCreate, FileAccess.Write, FileShare.None, FileOptions.None, out error);
            if (handle == OrvaIO.InvalidHandle)
                throw OrvaIO.ErrorToException(error, path);
            try {
                WriteToFile(handle);
            } finally {
                OrvaIO.Close(handle, out error);
            }
            saved = true;
        }

        public void DefineManifestResource(string name, Stream stream, ResourceAttributes attribute)
        {
            EmitUtil.CheckName(name, "name");
            if (stream == null)
                throw new ArgumentNullException("stream");
            CheckNotSaved();
            if (transient)
                throw new InvalidOperationException("Cannot define a resource in a transient module.");
            assemblyb.CheckResourceName(name);
            byte[] buffer = new byte[4096];
            byte[] data = new byte[0];
            int n;
            while ((n = stream.Read(buffer, 0, buffer.Length)) > 0) {
                byte[] grown = new byte[data.Length + n];
                Array.Copy(data, grown, data.Length);
                Array.Copy(buffer, 0, grown, data.Length, n);
                data = grown;
            }
            OrvaResource res = new OrvaResource();
            res.name = name;
            res.data = data;
            res.attrs = (uint) attribute;
            AssemblyBuilder.Grow(ref resources, res);
        }

        // ---- Tokens ----

        public int GetStringConstant(string str)
        {
            if (str == null)
                throw new ArgumentNullException("str");
            return getUSIndex(this, str);
        }

        internal int GetToken(string str)
        {
            return getUSIndex(this, str);
        }

        internal int GetToken(MemberInfo member, bool create_open_instance)
        {
            if (member == null)
                throw new ArgumentNullException("member");
            return getToken(this, member, create_open_instance);
        }

        internal int GetToken(MethodInfo method, Type[] opt_param_types)
        {
            if (method == null)
                throw new ArgumentNullException("method");
            return getMethodToken(this, method, opt_param_types);
        }

        internal int GetToken(SignatureHelper helper)
        {
            if (helper == null)
                throw new ArgumentNullException("helper");
            return getToken(this, helper, true);
        }

        int TokenGenerator.GetToken(string str)
        {
            return GetToken(str);
        }

        int TokenGenerator.GetToken(MemberInfo member, bool create_open_instance)
        {
            return GetToken(member, create_open_instance);
        }

        int TokenGenerator.GetToken(MethodInfo method, Type[] opt_param_types)
        {
            return GetToken(method, opt_param_types);
        }

        int TokenGenerator.GetToken(SignatureHelper helper)
        {
            return GetToken(helper);
        }
    }
}
