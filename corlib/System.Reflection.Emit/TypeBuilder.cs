using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A type under construction. Its runtime class exists from the start (setup_internal_class),
    // so the builder is a Type like any other for signatures and tokens; CreateType completes the
    // class from the members defined here and returns the finished runtime type.
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class TypeBuilder : Type
    {
        internal string tname;
        internal string nspace;
        internal Type parent;
        internal Type nesting_type;
        internal Type[] interfaces;
        internal int num_methods;
        internal MethodBuilder[] methods;
        internal ConstructorBuilder[] ctors;
        internal PropertyBuilder[] properties;
        internal int num_fields;
        internal FieldBuilder[] fields;
        internal EventBuilder[] events;
        internal CustomAttributeBuilder[] cattrs;
        internal TypeBuilder[] subtypes;
        internal TypeAttributes attrs;
        internal int table_idx;
        internal ModuleBuilder pmodule;
        internal int class_size;
        internal PackingSize packing_size;
        internal IntPtr generic_container;
        internal GenericTypeParameterBuilder[] generic_params;
        internal RefEmitPermissionSet[] permissions;
        internal Type created;
        internal string fullname;
        internal bool createTypeCalled;
        internal Type underlying_type;

        public const int UnspecifiedTypeSize = 0;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void setup_internal_class(TypeBuilder tb);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void create_internal_class();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Type create_runtime_class(TypeBuilder tb);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern EventInfo get_event_info(EventBuilder eb);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void setup_generic_class();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void create_generic_class();

        // The module's own type, row 1, which holds the global methods and fields.
        internal TypeBuilder(ModuleBuilder mb, TypeAttributes attr)
        {
            pmodule = mb;
            attrs = attr;
            tname = "<Module>";
            nspace = String.Empty;
            fullname = tname;
            table_idx = 1;
            setup_internal_class(this);
        }

        internal TypeBuilder(ModuleBuilder mb, string name, TypeAttributes attr, Type parent, Type[] interfaces,
                             PackingSize packing, int size, TypeBuilder nesting)
        {
            EmitUtil.CheckName(name, "name");
            if (nesting == null && (attr & TypeAttributes.VisibilityMask) > TypeAttributes.Public)
                throw new ArgumentException("A top-level type cannot have nested visibility.", "attr");
            if (nesting != null && (attr & TypeAttributes.VisibilityMask) <= TypeAttributes.Public
                && (attr & TypeAttributes.VisibilityMask) != 0)
                throw new ArgumentException("A nested type must have nested visibility.", "attr");
            if (size < 0)
                throw new ArgumentOutOfRangeException("typesize");
            CheckPacking(packing);
            pmodule = mb;
            attrs = attr;
            packing_size = packing;
            class_size = size;
            nesting_type = nesting;
            int dot = name.Length - 1;
            while (dot >= 0 && name[dot] != '.')
                dot--;
            if (dot > 0 && dot < name.Length - 1) {
                nspace = name.Substring(0, dot);
                tname = name.Substring(dot + 1);
            } else {
                nspace = String.Empty;
                tname = name;
            }
            fullname = nesting != null ? nesting.FullName + "+" + name : name;
            if (interfaces != null) {
                for (int i = 0; i < interfaces.Length; i++) {
                    if (interfaces[i] == null)
                        throw new ArgumentNullException("interfaces");
                    if (interfaces[i].IsByRef || interfaces[i].IsPointer || interfaces[i].IsArray)
                        throw new ArgumentException("The interface list holds a type that is no interface.", "interfaces");
                }
                this.interfaces = EmitUtil.Copy(interfaces);
            }
            this.parent = CheckParent(parent);
            table_idx = mb.get_next_table_index(0x02);
            setup_internal_class(this);
        }

        private static void CheckPacking(PackingSize packing)
        {
            int p = (int) packing;
            if (p < 0 || p > 128 || (p & (p - 1)) != 0)
                throw new ArgumentException("Invalid packing size.", "packingSize");
        }

        private Type CheckParent(Type p)
        {
            if ((attrs & TypeAttributes.Interface) != 0) {
                // An interface is abstract whether or not the caller says so.
                attrs |= TypeAttributes.Abstract;
                return null;
            }
            if (p == null)
                return typeof(object);
            if (p.IsInterface)
                throw new ArgumentException("An interface cannot be the base type of a class.", "parent");
            if (p.IsByRef || p.IsPointer || p.IsArray || p == typeof(void))
                throw new ArgumentException("The base type must be a class.", "parent");
            return p;
        }

        // ---- Type ----

        public override string Name
        {
            get { return tname; }
        }

        public override string Namespace
        {
            get { return nspace; }
        }

        public override string FullName
        {
            get { return fullname; }
        }

        public override Type BaseType
        {
            get { return parent; }
        }

        public override Type DeclaringType
        {
            get { return nesting_type; }
        }

        public override Type ReflectedType
        {
            get { return nesting_type; }
        }

        public override Assembly Assembly
        {
            get { return pmodule.assemblyb; }
        }

        public override Module Module
        {
            get { return pmodule; }
        }

        public override RuntimeTypeHandle TypeHandle
        {
            get {
                if (created == null)
                    throw EmitUtil.NotCreated();
                return created.TypeHandle;
            }
        }

        public new PackingSize PackingSize
        {
            get { return packing_size; }
        }

        public int Size
        {
            get { return class_size; }
        }

        protected override TypeAttributes GetAttributeFlagsImpl()
        {
            return attrs;
        }

        public override bool IsGenericParameter
        {
            get { return false; }
        }

        public override Type GetElementType()
        {
            return null;
        }

        public override string ToString()
        {
            return fullname;
        }

        public bool IsCreated()
        {
            return createTypeCalled;
        }

        private void CheckNotCreated()
        {
            if (createTypeCalled)
                throw EmitUtil.Created();
        }

        public override Type MakeArrayType()
        {
            return new ArrayType(this, 0);
        }

        public override Type MakeArrayType(int rank)
        {
            if (rank < 1)
                throw new IndexOutOfRangeException();
            return new ArrayType(this, rank);
        }

        public override Type MakeByRefType()
        {
            return new ByRefType(this);
        }

        public override Type MakePointerType()
        {
            return new PointerType(this);
        }

        // The runtime asks this while the class is under construction (a class assigned to one of
        // its bases or interfaces).
        internal bool IsAssignableTo(Type c)
        {
            if (c == null)
                return false;
            if ((object) c == (object) this)
                return true;
            if (c.IsInterface) {
                if (interfaces != null) {
                    for (int i = 0; i < interfaces.Length; i++) {
                        if ((object) interfaces[i] == (object) c || c.IsAssignableFrom(interfaces[i]))
                            return true;
                    }
                }
                if (IsInterface)
                    return false;
            }
            if (parent == null)
                return c == typeof(object) && !IsInterface;
            return (object) parent == (object) c || c.IsAssignableFrom(parent);
        }

        public override bool IsAssignableFrom(Type c)
        {
            if (c == null)
                return false;
            if ((object) c == (object) this)
                return true;
            TypeBuilder tb = c as TypeBuilder;
            if (tb != null)
                return tb.IsAssignableTo(this);
            if (created != null)
                return created.IsAssignableFrom(c);
            return false;
        }

        public override bool IsSubclassOf(Type c)
        {
            if (c == null || (object) c == (object) this)
                return false;
            for (Type t = parent; t != null; t = t.BaseType) {
                if ((object) t == (object) c || t.Equals(c))
                    return true;
            }
            return false;
        }

        // Members are answered by the finished type; before CreateType the builder knows only
        // what was defined on it.
        private Type Created
        {
            get {
                if (created == null)
                    throw EmitUtil.NotCreated();
                return created;
            }
        }

        public override MethodInfo[] GetMethods(BindingFlags bindingAttr)
        {
            return Created.GetMethods(bindingAttr);
        }

        public override MethodInfo GetMethod(string name, BindingFlags bindingAttr)
        {
            return Created.GetMethod(name, bindingAttr);
        }

        public override MethodInfo GetMethod(string name, BindingFlags bindingAttr, Type[] types)
        {
            return Created.GetMethod(name, bindingAttr, types);
        }

        public override ConstructorInfo[] GetConstructors(BindingFlags bindingAttr)
        {
            return Created.GetConstructors(bindingAttr);
        }

        public override FieldInfo[] GetFields(BindingFlags bindingAttr)
        {
            return Created.GetFields(bindingAttr);
        }

        public override FieldInfo GetField(string name, BindingFlags bindingAttr)
        {
            return Created.GetField(name, bindingAttr);
        }

        public override PropertyInfo[] GetProperties(BindingFlags bindingAttr)
        {
            return Created.GetProperties(bindingAttr);
        }

        public override PropertyInfo GetProperty(string name, BindingFlags bindingAttr)
        {
            return Created.GetProperty(name, bindingAttr);
        }

        public override EventInfo[] GetEvents(BindingFlags bindingAttr)
        {
            return Created.GetEvents(bindingAttr);
        }

        public override EventInfo GetEvent(string name, BindingFlags bindingAttr)
        {
            return Created.GetEvent(name, bindingAttr);
        }

        public override Type[] GetNestedTypes(BindingFlags bindingAttr)
        {
            return Created.GetNestedTypes(bindingAttr);
        }

        public override Type GetNestedType(string name, BindingFlags bindingAttr)
        {
            return Created.GetNestedType(name, bindingAttr);
        }

        public override Type[] GetInterfaces()
        {
            if (created != null)
                return created.GetInterfaces();
            return interfaces == null ? Type.EmptyTypes : EmitUtil.Copy(interfaces);
        }

        // ---- Definitions ----

        public void SetParent(Type parent)
        {
            CheckNotCreated();
            this.parent = CheckParent(parent);
            setup_internal_class(this);
        }

        public void AddInterfaceImplementation(Type interfaceType)
        {
            if (interfaceType == null)
                throw new ArgumentNullException("interfaceType");
            CheckNotCreated();
            if (interfaceType.IsByRef || interfaceType.IsPointer || interfaceType.IsArray)
                throw new ArgumentException("The type is no interface.", "interfaceType");
            EmitUtil.Append(ref interfaces, interfaceType);
        }

        public TypeBuilder DefineNestedType(string name)
        {
            return DefineNestedType(name, TypeAttributes.NestedPrivate, typeof(object), null, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineNestedType(string name, TypeAttributes attr)
        {
            Type p = (attr & TypeAttributes.Interface) != 0 ? null : typeof(object);
            return DefineNestedType(name, attr, p, null, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineNestedType(string name, TypeAttributes attr, Type parent)
        {
            return DefineNestedType(name, attr, parent, null, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineNestedType(string name, TypeAttributes attr, Type parent, Type[] interfaces)
        {
            return DefineNestedType(name, attr, parent, interfaces, PackingSize.Unspecified, 0);
        }

        public TypeBuilder DefineNestedType(string name, TypeAttributes attr, Type parent, int typeSize)
        {
            return DefineNestedType(name, attr, parent, null, PackingSize.Unspecified, typeSize);
        }

        public TypeBuilder DefineNestedType(string name, TypeAttributes attr, Type parent, PackingSize packSize)
        {
            return DefineNestedType(name, attr, parent, null, packSize, 0);
        }

        private TypeBuilder DefineNestedType(string name, TypeAttributes attr, Type parent, Type[] interfaces,
                                             PackingSize packSize, int typeSize)
        {
            CheckNotCreated();
            EmitUtil.CheckName(name, "name");
            if (subtypes != null) {
                for (int i = 0; i < subtypes.Length; i++) {
                    if (subtypes[i].fullname == fullname + "+" + name)
                        throw new ArgumentException("Duplicate type name within an assembly.", "name");
                }
            }
            TypeBuilder res = new TypeBuilder(pmodule, name, attr, parent, interfaces, packSize, typeSize, this);
            EmitUtil.Append(ref subtypes, res);
            return res;
        }

        public ConstructorBuilder DefineConstructor(MethodAttributes attributes, CallingConventions callingConvention,
                                                    Type[] parameterTypes)
        {
            return DefineConstructor(attributes, callingConvention, parameterTypes, null, null);
        }

        public ConstructorBuilder DefineConstructor(MethodAttributes attributes, CallingConventions callingConvention,
                                                    Type[] parameterTypes, Type[][] requiredCustomModifiers,
                                                    Type[][] optionalCustomModifiers)
        {
            CheckNotCreated();
            if (IsInterface && (attributes & MethodAttributes.Static) == 0)
                throw new InvalidOperationException("Interfaces cannot have instance constructors.");
            ConstructorBuilder cb = new ConstructorBuilder(this, attributes, callingConvention, parameterTypes,
                                                           requiredCustomModifiers, optionalCustomModifiers);
            EmitUtil.Append(ref ctors, cb);
            return cb;
        }

        public ConstructorBuilder DefineTypeInitializer()
        {
            return DefineConstructor(MethodAttributes.Private | MethodAttributes.Static | MethodAttributes.SpecialName
                                     | MethodAttributes.RTSpecialName, CallingConventions.Standard, null);
        }

        public ConstructorBuilder DefineDefaultConstructor(MethodAttributes attributes)
        {
            CheckNotCreated();
            if (IsInterface)
                throw new InvalidOperationException("Interfaces cannot have constructors.");
            ConstructorInfo baseCtor = DefaultConstructorOf(parent);
            if (baseCtor == null)
                throw new NotSupportedException("Parent does not have a default constructor. The default constructor must be explicitly defined.");
            ConstructorBuilder cb = DefineConstructor(attributes, CallingConventions.Standard, Type.EmptyTypes);
            ILGenerator ig = cb.GetILGenerator();
            ig.Emit(OpCodes.Ldarg_0);
            ig.Emit(OpCodes.Call, baseCtor);
            ig.Emit(OpCodes.Ret);
            return cb;
        }

        internal static ConstructorInfo DefaultConstructorOf(Type t)
        {
            // An instance of a generic type builder: the definition's constructor on the instance.
            OrvaGenericClass gc = t as OrvaGenericClass;
            if (gc != null) {
                ConstructorInfo def = DefaultConstructorOf(gc.generic_type);
                return def == null ? null : new ConstructorOnTypeBuilderInst(gc, def);
            }
            TypeBuilder tb = t as TypeBuilder;
            if (tb != null && tb.created == null) {
                if (tb.ctors == null)
                    return null;
                for (int i = 0; i < tb.ctors.Length; i++) {
                    ConstructorBuilder c = tb.ctors[i];
                    if (!c.IsStatic && (c.parameters == null || c.parameters.Length == 0)
                        && (c.Attributes & MethodAttributes.MemberAccessMask) != MethodAttributes.Private)
                        return c;
                }
                return null;
            }
            ConstructorInfo[] all = t.GetConstructors(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
            for (int i = 0; i < all.Length; i++) {
                if (all[i].GetParameters().Length == 0
                    && (all[i].Attributes & MethodAttributes.MemberAccessMask) != MethodAttributes.Private)
                    return all[i];
            }
            return null;
        }

        public MethodBuilder DefineMethod(string name, MethodAttributes attributes)
        {
            return DefineMethod(name, attributes, CallingConventions.Standard, null, null);
        }

        public MethodBuilder DefineMethod(string name, MethodAttributes attributes, CallingConventions callingConvention)
        {
            return DefineMethod(name, attributes, callingConvention, null, null);
        }

        public MethodBuilder DefineMethod(string name, MethodAttributes attributes, Type returnType, Type[] parameterTypes)
        {
            return DefineMethod(name, attributes, CallingConventions.Standard, returnType, parameterTypes);
        }

        public MethodBuilder DefineMethod(string name, MethodAttributes attributes, CallingConventions callingConvention,
                                          Type returnType, Type[] parameterTypes)
        {
            return DefineMethod(name, attributes, callingConvention, returnType, null, null, parameterTypes, null, null);
        }

        public MethodBuilder DefineMethod(string name, MethodAttributes attributes, CallingConventions callingConvention,
                                          Type returnType, Type[] returnTypeRequiredCustomModifiers,
                                          Type[] returnTypeOptionalCustomModifiers, Type[] parameterTypes,
                                          Type[][] parameterTypeRequiredCustomModifiers,
                                          Type[][] parameterTypeOptionalCustomModifiers)
        {
            EmitUtil.CheckName(name, "name");
            CheckNotCreated();
            if (IsInterface && (attributes & MethodAttributes.Static) == 0
                && (attributes & (MethodAttributes.Abstract | MethodAttributes.Virtual)) != (MethodAttributes.Abstract | MethodAttributes.Virtual))
                throw new ArgumentException("Interface method must be abstract and virtual.", "attributes");
            if ((attributes & MethodAttributes.Abstract) != 0 && !IsAbstract)
                throw new InvalidOperationException("Type must be declared abstract if any of its methods are abstract.");
            MethodBuilder mb = new MethodBuilder(this, name, attributes, callingConvention, returnType,
                                                 returnTypeRequiredCustomModifiers, returnTypeOptionalCustomModifiers,
                                                 parameterTypes, parameterTypeRequiredCustomModifiers,
                                                 parameterTypeOptionalCustomModifiers);
            AddMethod(mb);
            return mb;
        }

        private void AddMethod(MethodBuilder mb)
        {
            if (methods == null || num_methods == methods.Length) {
                MethodBuilder[] grown = new MethodBuilder[methods == null ? 4 : methods.Length * 2];
                if (methods != null)
                    Array.Copy(methods, grown, num_methods);
                methods = grown;
            }
            methods[num_methods++] = mb;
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
            EmitUtil.CheckName(name, "name");
            EmitUtil.CheckName(dllName, "dllName");
            EmitUtil.CheckName(entryName, "entryName");
            if ((attributes & MethodAttributes.Abstract) != 0)
                throw new ArgumentException("PInvoke methods must be static and native and cannot be abstract.", "attributes");
            if (IsInterface)
                throw new ArgumentException("PInvoke methods cannot exist on interfaces.");
            CheckNotCreated();
            MethodBuilder mb = new MethodBuilder(this, name, attributes | MethodAttributes.PinvokeImpl, callingConvention,
                                                 returnType, null, null, parameterTypes, null, null);
            mb.pi_dll = dllName;
            mb.pi_entry = entryName;
            mb.native_cc = nativeCallConv;
            mb.charset = nativeCharSet;
            mb.iattrs |= MethodImplAttributes.PreserveSig;
            AddMethod(mb);
            return mb;
        }

        public void DefineMethodOverride(MethodInfo methodInfoBody, MethodInfo methodInfoDeclaration)
        {
            if (methodInfoBody == null)
                throw new ArgumentNullException("methodInfoBody");
            if (methodInfoDeclaration == null)
                throw new ArgumentNullException("methodInfoDeclaration");
            CheckNotCreated();
            MethodBuilder mb = methodInfoBody as MethodBuilder;
            if ((object) methodInfoBody.DeclaringType != (object) this || mb == null)
                throw new ArgumentException("The method body must belong to this type.", "methodInfoBody");
            if (methodInfoDeclaration.IsStatic)
                throw new ArgumentException("A static method cannot be overridden.", "methodInfoDeclaration");
            mb.AddOverride(methodInfoDeclaration);
        }

        public FieldBuilder DefineField(string fieldName, Type type, FieldAttributes attributes)
        {
            return DefineField(fieldName, type, null, null, attributes);
        }

        public FieldBuilder DefineField(string fieldName, Type type, Type[] requiredCustomModifiers,
                                        Type[] optionalCustomModifiers, FieldAttributes attributes)
        {
            EmitUtil.CheckName(fieldName, "fieldName");
            if (type == null)
                throw new ArgumentNullException("type");
            if (type == typeof(void))
                throw new ArgumentException("Bad field type in defining field.", "type");
            CheckNotCreated();
            bool isEnum = underlying_type != null || (parent != null && parent == typeof(Enum));
            if (isEnum && (attributes & FieldAttributes.Static) == 0 && HasInstanceField())
                throw new ArgumentException("An enum must have exactly one instance field.", "attributes");
            FieldBuilder fb = new FieldBuilder(this, fieldName, type, attributes, requiredCustomModifiers, optionalCustomModifiers);
            AddField(fb);
            if (isEnum && (attributes & FieldAttributes.Static) == 0) {
                underlying_type = type;
                // The enum's runtime class takes its size and element class from this field.
                create_internal_class();
            }
            return fb;
        }

        private bool HasInstanceField()
        {
            for (int i = 0; i < num_fields; i++) {
                if ((fields[i].attrs & FieldAttributes.Static) == 0)
                    return true;
            }
            return false;
        }

        private void AddField(FieldBuilder fb)
        {
            if (fields == null || num_fields == fields.Length) {
                FieldBuilder[] grown = new FieldBuilder[fields == null ? 4 : fields.Length * 2];
                if (fields != null)
                    Array.Copy(fields, grown, num_fields);
                fields = grown;
            }
            fields[num_fields++] = fb;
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
            EmitUtil.CheckName(name, "name");
            if (size <= 0 || size > 0x3f0000)
                throw new ArgumentException("Data size must be > 0 and < 0x3f0000", "size");
            CheckNotCreated();
            return DefineDataField(name, size, attributes | FieldAttributes.Static);
        }

        // A field with RVA data is typed by a value type of the data's size, made once per size.
        internal FieldBuilder DefineDataField(string name, int size, FieldAttributes attributes)
        {
            string typeName = "$ArrayType$" + size;
            Type datatype = pmodule.GetType(typeName, false, false);
            if (datatype == null) {
                TypeBuilder tb = pmodule.DefineType(typeName, TypeAttributes.Public | TypeAttributes.ExplicitLayout
                                                    | TypeAttributes.Sealed, typeof(ValueType), PackingSize.Size1, size);
                datatype = tb.CreateType();
            }
            FieldBuilder fb = DefineField(name, datatype, attributes | FieldAttributes.Static | FieldAttributes.HasFieldRVA);
            return fb;
        }

        public PropertyBuilder DefineProperty(string name, PropertyAttributes attributes, Type returnType, Type[] parameterTypes)
        {
            return DefineProperty(name, attributes, (CallingConventions) 0, returnType, null, null, parameterTypes, null, null);
        }

        public PropertyBuilder DefineProperty(string name, PropertyAttributes attributes, CallingConventions callingConvention,
                                              Type returnType, Type[] parameterTypes)
        {
            return DefineProperty(name, attributes, callingConvention, returnType, null, null, parameterTypes, null, null);
        }

        public PropertyBuilder DefineProperty(string name, PropertyAttributes attributes, CallingConventions callingConvention,
                                              Type returnType, Type[] returnTypeRequiredCustomModifiers,
                                              Type[] returnTypeOptionalCustomModifiers, Type[] parameterTypes,
                                              Type[][] parameterTypeRequiredCustomModifiers,
                                              Type[][] parameterTypeOptionalCustomModifiers)
        {
            EmitUtil.CheckName(name, "name");
            CheckNotCreated();
            PropertyBuilder pb = new PropertyBuilder(this, name, attributes, callingConvention, returnType,
                                                     returnTypeRequiredCustomModifiers, returnTypeOptionalCustomModifiers,
                                                     parameterTypes, parameterTypeRequiredCustomModifiers,
                                                     parameterTypeOptionalCustomModifiers);
            EmitUtil.Append(ref properties, pb);
            return pb;
        }

        public EventBuilder DefineEvent(string name, EventAttributes attributes, Type eventtype)
        {
            EmitUtil.CheckName(name, "name");
            if (eventtype == null)
                throw new ArgumentNullException("type");
            CheckNotCreated();
            EventBuilder eb = new EventBuilder(this, name, attributes, eventtype);
            EmitUtil.Append(ref events, eb);
            return eb;
        }

        public GenericTypeParameterBuilder[] DefineGenericParameters(params string[] names)
        {
            if (names == null)
                throw new ArgumentNullException("names");
            if (names.Length == 0)
                throw new ArgumentException("At least one generic parameter name is needed.", "names");
            CheckNotCreated();
            if (generic_params != null)
                throw new InvalidOperationException("The generic parameters are already defined.");
            for (int i = 0; i < names.Length; i++)
                EmitUtil.CheckName(names[i], "names");
            GenericTypeParameterBuilder[] res = new GenericTypeParameterBuilder[names.Length];
            for (int i = 0; i < names.Length; i++)
                res[i] = new GenericTypeParameterBuilder(this, null, names[i], i);
            generic_params = res;
            setup_generic_class();
            create_generic_class();
            return (GenericTypeParameterBuilder[]) res.Clone();
        }

        public override bool IsGenericType
        {
            get { return generic_params != null; }
        }

        public override bool IsGenericTypeDefinition
        {
            get { return generic_params != null; }
        }

        public override Type[] GetGenericArguments()
        {
            return generic_params == null ? Type.EmptyTypes : EmitUtil.Copy(generic_params);
        }

        public override Type GetGenericTypeDefinition()
        {
            if (generic_params == null)
                throw new InvalidOperationException("This type is not a generic type.");
            return this;
        }

        public override Type MakeGenericType(params Type[] typeArguments)
        {
            if (generic_params == null)
                throw new InvalidOperationException("The type is not a generic type definition.");
            if (typeArguments == null)
                throw new ArgumentNullException("typeArguments");
            if (typeArguments.Length != generic_params.Length)
                throw new ArgumentException("The type has " + generic_params.Length + " generic parameter(s), but "
                                            + typeArguments.Length + " generic argument(s) were provided.", "typeArguments");
            Type[] copy = new Type[typeArguments.Length];
            for (int i = 0; i < copy.Length; i++) {
                if (typeArguments[i] == null)
                    throw new ArgumentNullException("typeArguments");
                copy[i] = typeArguments[i];
            }
            create_generic_class();
            return new OrvaGenericClass(this, copy);
        }

        // The generic definition that a member handed to GetMethod, GetConstructor or GetField
        // must be declared on, for an instance type; null when type is no generic instance.
        private static Type DefinitionOf(Type type)
        {
            OrvaGenericClass gc = type as OrvaGenericClass;
            if (gc != null)
                return gc.generic_type;
            if (type is TypeBuilder)
                return ((TypeBuilder) type).generic_params != null ? type : null;
            if (type.IsGenericType && !type.IsGenericTypeDefinition)
                return type.GetGenericTypeDefinition();
            return null;
        }

        private static void CheckInstance(Type type, MemberInfo member, string param)
        {
            if (type == null)
                throw new ArgumentNullException("type");
            if (member == null)
                throw new ArgumentNullException(param);
            if (type.GetType().Assembly != typeof(Type).Assembly)
                return; // the runtime names what it cannot handle
            Type def = DefinitionOf(type);
            if (def == null)
                throw new ArgumentException("The type must be a generic instance of a type.", "type");
            Type declaring = member.DeclaringType;
            if (declaring != null && declaring.IsGenericType && !declaring.IsGenericTypeDefinition && !(declaring is TypeBuilder))
                declaring = declaring.GetGenericTypeDefinition();
            if (declaring == null || !EmitUtil.IsSame(declaring, def))
                throw new ArgumentException("The member must be declared on the generic type definition of the type.", param);
        }

        public static MethodInfo GetMethod(Type type, MethodInfo method)
        {
            CheckInstance(type, method, "method");
            return new MethodOnTypeBuilderInst(type, method);
        }

        public static ConstructorInfo GetConstructor(Type type, ConstructorInfo constructor)
        {
            CheckInstance(type, constructor, "constructor");
            return new ConstructorOnTypeBuilderInst(type, constructor);
        }

        public static FieldInfo GetField(Type type, FieldInfo field)
        {
            CheckInstance(type, field, "field");
            return new FieldOnTypeBuilderInst(type, field);
        }

        public void SetCustomAttribute(CustomAttributeBuilder customBuilder)
        {
            if (customBuilder == null)
                throw new ArgumentNullException("customBuilder");
            CheckNotCreated();
            EmitUtil.Append(ref cattrs, customBuilder);
        }

        public void SetCustomAttribute(ConstructorInfo con, byte[] binaryAttribute)
        {
            SetCustomAttribute(new CustomAttributeBuilder(con, binaryAttribute));
        }

        // ---- Completion ----

        public Type CreateType()
        {
            if (createTypeCalled)
                return created;
            if (parent != null) {
                if (parent.IsSealed && !(parent == typeof(Enum) || parent == typeof(ValueType)))
                    throw new TypeLoadException("Could not load type '" + fullname + "': its parent type is sealed.");
                TypeBuilder ptb = parent as TypeBuilder;
                if (ptb != null && ptb.created == null && (object) ptb != (object) this)
                    ptb.CreateType();
            }
            if (underlying_type == null && parent == typeof(Enum))
                throw new TypeLoadException("Could not load type '" + fullname + "': an enum needs one instance field.");
            if (ctors == null && !IsInterface && (object) this != (object) pmodule.global_type
                && parent != typeof(ValueType) && parent != typeof(Enum)
                && (attrs & (TypeAttributes.Abstract | TypeAttributes.Sealed)) != (TypeAttributes.Abstract | TypeAttributes.Sealed)
                && DefaultConstructorOf(parent) != null)
                DefineDefaultConstructor(MethodAttributes.Public);
            // Bodies are final before the runtime reads them: labels resolved, blocks closed.
            for (int i = 0; i < num_methods; i++)
                methods[i].Finish();
            if (ctors != null) {
                for (int i = 0; i < ctors.Length; i++)
                    ctors[i].Finish();
            }
            createTypeCalled = true;
            try {
                created = create_runtime_class(this);
            } catch {
                createTypeCalled = false;
                throw;
            }
            return created;
        }
    }
}
