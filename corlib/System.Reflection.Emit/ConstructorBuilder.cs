using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class ConstructorBuilder : ConstructorInfo
    {
        internal IntPtr mhandle;
        internal ILGenerator ilgen;
        internal Type[] parameters;
        internal MethodAttributes attrs;
        internal MethodImplAttributes iattrs;
        internal int table_idx;
        internal CallingConventions call_conv;
        internal TypeBuilder type;
        internal ParameterBuilder[] pinfo;
        internal CustomAttributeBuilder[] cattrs;
        internal bool init_locals;
        internal Type[][] paramModReq;
        internal Type[][] paramModOpt;
        internal RefEmitPermissionSet[] permissions;

        internal ConstructorBuilder(TypeBuilder tb, MethodAttributes attributes, CallingConventions callingConvention,
                                    Type[] parameterTypes, Type[][] paramModReq, Type[][] paramModOpt)
        {
            attrs = attributes | MethodAttributes.SpecialName | MethodAttributes.RTSpecialName;
            call_conv = callingConvention;
            if ((attributes & MethodAttributes.Static) == 0)
                call_conv |= CallingConventions.HasThis;
            parameters = EmitUtil.CheckTypes(parameterTypes, "parameterTypes");
            int count = parameters == null ? 0 : parameters.Length;
            this.paramModReq = EmitUtil.CheckModifiers(paramModReq, count, "requiredCustomModifiers");
            this.paramModOpt = EmitUtil.CheckModifiers(paramModOpt, count, "optionalCustomModifiers");
            type = tb;
            init_locals = true;
            table_idx = tb.pmodule.get_next_table_index(0x06);
        }

        public override string Name
        {
            get { return (attrs & MethodAttributes.Static) != 0 ? ConstructorInfo.TypeConstructorName : ConstructorInfo.ConstructorName; }
        }

        public override Type DeclaringType
        {
            get { return type; }
        }

        public override Type ReflectedType
        {
            get { return type; }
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

        public bool InitLocals
        {
            get { return init_locals; }
            set { init_locals = value; }
        }

        public MethodImplAttributes GetMethodImplementationFlags()
        {
            return iattrs;
        }

        public override RuntimeMethodHandle MethodHandle
        {
            get { throw new NotSupportedException("The invoked member is not supported in a dynamic module."); }
        }

        public override object Invoke(object obj, object[] parameters)
        {
            throw new NotSupportedException("The invoked member is not supported in a dynamic module.");
        }

        public override ParameterInfo[] GetParameters()
        {
            if (type.created == null)
                throw new NotSupportedException("Type has not been created.");
            int n = parameters == null ? 0 : parameters.Length;
            ConstructorInfo[] all = type.created.GetConstructors(BindingFlags.Public | BindingFlags.NonPublic
                                                                 | BindingFlags.Instance | BindingFlags.Static);
            for (int i = 0; i < all.Length; i++) {
                if (all[i].IsStatic != IsStatic)
                    continue;
                ParameterInfo[] ps = all[i].GetParameters();
                if (ps.Length != n)
                    continue;
                bool same = true;
                for (int j = 0; j < n && same; j++)
                    same = EmitUtil.IsSame(ps[j].ParameterType, parameters[j]);
                if (same)
                    return ps;
            }
            throw new NotSupportedException("Type has not been created.");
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

        public ILGenerator GetILGenerator(int streamSize)
        {
            if ((iattrs & MethodImplAttributes.CodeTypeMask) != MethodImplAttributes.IL
                || (iattrs & MethodImplAttributes.ManagedMask) != MethodImplAttributes.Managed)
                throw new InvalidOperationException("Method body should not exist.");
            if (ilgen == null)
                ilgen = new ILGenerator(type.pmodule, type.pmodule, streamSize);
            return ilgen;
        }

        public ParameterBuilder DefineParameter(int iSequence, ParameterAttributes attributes, string strParamName)
        {
            CheckNotCreated();
            int n = parameters == null ? 0 : parameters.Length;
            if (iSequence < 1 || iSequence > n)
                throw new ArgumentOutOfRangeException("iSequence");
            EmitUtil.CheckText(strParamName, "strParamName");
            if (pinfo == null)
                pinfo = new ParameterBuilder[n + 1];
            ParameterBuilder pb = new ParameterBuilder(this, iSequence, attributes, strParamName);
            pinfo[iSequence] = pb;
            return pb;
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

        internal void Finish()
        {
            if (ilgen != null) {
                ilgen.Finish(Name);
                return;
            }
            if ((iattrs & (MethodImplAttributes.CodeTypeMask | MethodImplAttributes.InternalCall)) == 0)
                throw new InvalidOperationException("Method '" + Name + "' on type '" + type.FullName + "' does not have a method body.");
        }

        public override string ToString()
        {
            return "ConstructorBuilder [" + type.Name + "::" + Name + "]";
        }
    }
}
