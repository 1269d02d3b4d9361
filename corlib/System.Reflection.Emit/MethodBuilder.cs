using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A method under construction. The runtime makes its runtime method (mhandle) when the
    // class's methods are needed, from the signature, the IL generator and the parameters here.
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class MethodBuilder : MethodInfo
    {
        internal IntPtr mhandle;
        internal Type rtype;
        internal Type[] parameters;
        internal MethodAttributes attrs;
        internal MethodImplAttributes iattrs;
        internal string name;
        internal int table_idx;
        internal byte[] code;
        internal ILGenerator ilgen;
        internal TypeBuilder type;
        internal ParameterBuilder[] pinfo;
        internal CustomAttributeBuilder[] cattrs;
        internal MethodInfo[] override_methods;
        internal string pi_dll;
        internal string pi_entry;
        internal CharSet charset;
        internal uint extra_flags;
        internal CallingConvention native_cc;
        internal CallingConventions call_conv;
        internal bool init_locals;
        internal IntPtr generic_container;
        internal GenericTypeParameterBuilder[] generic_params;
        internal Type[] returnModReq;
        internal Type[] returnModOpt;
        internal Type[][] paramModReq;
        internal Type[][] paramModOpt;
        internal RefEmitPermissionSet[] permissions;

        internal MethodBuilder(TypeBuilder tb, string name, MethodAttributes attributes, CallingConventions callingConvention,
                               Type returnType, Type[] returnModReq, Type[] returnModOpt, Type[] parameterTypes,
                               Type[][] paramModReq, Type[][] paramModOpt)
        {
            if (returnType != null && (returnType.IsByRef && returnType.GetElementType() == typeof(void)))
                throw new ArgumentException("The return type is not valid.", "returnType");
            this.name = name;
            attrs = attributes;
            call_conv = callingConvention;
            if ((attributes & MethodAttributes.Static) == 0)
                call_conv |= CallingConventions.HasThis;
            rtype = returnType == null ? typeof(void) : returnType;
            parameters = EmitUtil.CheckTypes(parameterTypes, "parameterTypes");
            int count = parameters == null ? 0 : parameters.Length;
            this.returnModReq = EmitUtil.CheckTypes(returnModReq, "returnTypeRequiredCustomModifiers");
            this.returnModOpt = EmitUtil.CheckTypes(returnModOpt, "returnTypeOptionalCustomModifiers");
            this.paramModReq = EmitUtil.CheckModifiers(paramModReq, count, "parameterTypeRequiredCustomModifiers");
            this.paramModOpt = EmitUtil.CheckModifiers(paramModOpt, count, "parameterTypeOptionalCustomModifiers");
            type = tb;
            init_locals = true;
            table_idx = tb.pmodule.get_next_table_index(0x06);
        }

        public override string Name
        {
            get { return name; }
        }

        public override Type ReturnType
        {
            get { return rtype; }
        }

        public override Type DeclaringType
        {
            get { return (object) type == (object) type.pmodule.global_type ? null : type; }
        }

        public override Type ReflectedType
        {
            get { return DeclaringType; }
        }

        public override MethodAttributes Attributes
        {
            get { return attrs; }
        }

        public override CallingConventions CallingConvention
        {
            get { return call_conv; }
        }

        public Module Module
        {
            get { return type.pmodule; }
        }

        public MethodImplAttributes GetMethodImplementationFlags()
        {
            return iattrs;
        }

        public bool InitLocals
        {
            get { return init_locals; }
            set { init_locals = value; }
        }

        public override MethodInfo GetBaseDefinition()
        {
            return this;
        }

        public override RuntimeMethodHandle MethodHandle
        {
            get { throw new NotSupportedException("The invoked member is not supported in a dynamic module."); }
        }

        public override object Invoke(object obj, object[] parameters)
        {
            throw new NotSupportedException("The invoked member is not supported in a dynamic module.");
        }

        // The finished method of the created type, with the same name and parameter types.
        private MethodInfo CreatedMethod()
        {
            if (type.created == null)
                throw new NotSupportedException("Type has not been created.");
            int n = parameters == null ? 0 : parameters.Length;
            MethodInfo[] all = type.created.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static
                                                       | BindingFlags.Instance | BindingFlags.DeclaredOnly);
            for (int i = 0; i < all.Length; i++) {
                if (all[i].Name != name)
                    continue;
                ParameterInfo[] ps = all[i].GetParameters();
                if (ps.Length != n)
                    continue;
                bool same = true;
                for (int j = 0; j < n && same; j++)
                    same = EmitUtil.IsSame(ps[j].ParameterType, parameters[j]);
                if (same)
                    return all[i];
            }
            throw new NotSupportedException("Type has not been created.");
        }

        public override ParameterInfo[] GetParameters()
        {
            return CreatedMethod().GetParameters();
        }

        public override bool IsGenericMethodDefinition
        {
            get { return generic_params != null; }
        }

        public override bool IsGenericMethod
        {
            get { return generic_params != null; }
        }

        public override Type[] GetGenericArguments()
        {
            return generic_params == null ? Type.EmptyTypes : EmitUtil.Copy(generic_params);
        }

        public override MethodInfo GetGenericMethodDefinition()
        {
            if (generic_params == null)
                throw new InvalidOperationException("The method is not a generic method.");
            return this;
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
                res[i] = new GenericTypeParameterBuilder(null, this, names[i], i);
            generic_params = res;
            return (GenericTypeParameterBuilder[]) res.Clone();
        }

        // The instance over the one runtime method the builder keeps; null for a wrong count.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern MethodInfo MakeGenericMethod(params Type[] typeArguments);

        // Parameter and return types may name the generic parameters, so they can be set after
        // DefineGenericParameters.
        public void SetSignature(Type returnType, Type[] returnTypeRequiredCustomModifiers,
                                 Type[] returnTypeOptionalCustomModifiers, Type[] parameterTypes,
                                 Type[][] parameterTypeRequiredCustomModifiers,
                                 Type[][] parameterTypeOptionalCustomModifiers)
        {
            CheckNotCreated();
            if (mhandle != IntPtr.Zero)
                throw new InvalidOperationException("The method's signature is already in use.");
            rtype = returnType == null ? typeof(void) : returnType;
            parameters = EmitUtil.CheckTypes(parameterTypes, "parameterTypes");
            int count = parameters == null ? 0 : parameters.Length;
            returnModReq = EmitUtil.CheckTypes(returnTypeRequiredCustomModifiers, "returnTypeRequiredCustomModifiers");
            returnModOpt = EmitUtil.CheckTypes(returnTypeOptionalCustomModifiers, "returnTypeOptionalCustomModifiers");
            paramModReq = EmitUtil.CheckModifiers(parameterTypeRequiredCustomModifiers, count, "parameterTypeRequiredCustomModifiers");
            paramModOpt = EmitUtil.CheckModifiers(parameterTypeOptionalCustomModifiers, count, "parameterTypeOptionalCustomModifiers");
        }

        public void SetParameters(params Type[] parameterTypes)
        {
            SetSignature(rtype, returnModReq, returnModOpt, parameterTypes, null, null);
        }

        public void SetReturnType(Type returnType)
        {
            SetSignature(returnType, returnModReq, returnModOpt, parameters, paramModReq, paramModOpt);
        }

        private void CheckNotCreated()
        {
            if (type.createTypeCalled)
                throw EmitUtil.Created();
        }

        public void SetImplementationFlags(MethodImplAttributes attributes)
        {
            CheckNotCreated();
            iattrs = attributes;
        }

        public ILGenerator GetILGenerator()
        {
            return GetILGenerator(64);
        }

        public ILGenerator GetILGenerator(int size)
        {
            if ((iattrs & MethodImplAttributes.CodeTypeMask) != MethodImplAttributes.IL
                || (iattrs & MethodImplAttributes.ManagedMask) != MethodImplAttributes.Managed
                || (attrs & (MethodAttributes.PinvokeImpl | MethodAttributes.Abstract)) != 0)
                throw new InvalidOperationException("Method body should not exist.");
            if (ilgen == null)
                ilgen = new ILGenerator(type.pmodule, type.pmodule, size);
            return ilgen;
        }

        public void CreateMethodBody(byte[] il, int count)
        {
            CheckNotCreated();
            if (il != null && (count < 0 || count > il.Length))
                throw new ArgumentOutOfRangeException("count");
            if (il == null) {
                code = null;
                return;
            }
            code = new byte[count];
            Array.Copy(il, code, count);
        }

        public ParameterBuilder DefineParameter(int position, ParameterAttributes attributes, string strParamName)
        {
            CheckNotCreated();
            int n = parameters == null ? 0 : parameters.Length;
            if (position < 0 || position > n)
                throw new ArgumentOutOfRangeException("position");
            EmitUtil.CheckText(strParamName, "strParamName");
            if (pinfo == null)
                pinfo = new ParameterBuilder[n + 1];
            ParameterBuilder pb = new ParameterBuilder(this, position, attributes, strParamName);
            pinfo[position] = pb;
            return pb;
        }

        internal void AddOverride(MethodInfo decl)
        {
            EmitUtil.Append(ref override_methods, decl);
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

        // Called by CreateType: a method that needs a body must have one, and its IL is final.
        internal void Finish()
        {
            if (ilgen != null) {
                ilgen.Finish(name);
                return;
            }
            bool needsBody = (attrs & (MethodAttributes.Abstract | MethodAttributes.PinvokeImpl)) == 0
                && (iattrs & (MethodImplAttributes.CodeTypeMask | MethodImplAttributes.InternalCall)) == 0;
            if (needsBody && code == null)
                throw new InvalidOperationException("Method '" + name + "' on type '" + type.FullName + "' does not have a method body.");
        }

        public override string ToString()
        {
            return "MethodBuilder [" + type.Name + "::" + name + "]";
        }
    }
}
