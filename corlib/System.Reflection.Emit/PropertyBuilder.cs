using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class PropertyBuilder : PropertyInfo
    {
        internal PropertyAttributes attrs;
        internal string name;
        internal Type type;
        internal Type[] parameters;
        internal CustomAttributeBuilder[] cattrs;
        internal object def_value;
        internal MethodBuilder set_method;
        internal MethodBuilder get_method;
        internal int table_idx;
        internal CallingConventions callingConvention;
        internal TypeBuilder typeb;
        internal Type[] returnModReq;
        internal Type[] returnModOpt;
        internal Type[][] paramModReq;
        internal Type[][] paramModOpt;

        internal PropertyBuilder(TypeBuilder tb, string name, PropertyAttributes attributes, CallingConventions callingConvention,
                                 Type returnType, Type[] returnModReq, Type[] returnModOpt, Type[] parameterTypes,
                                 Type[][] paramModReq, Type[][] paramModOpt)
        {
            this.name = name;
            attrs = attributes;
            this.callingConvention = callingConvention;
            type = returnType;
            parameters = EmitUtil.CheckTypes(parameterTypes, "parameterTypes");
            int count = parameters == null ? 0 : parameters.Length;
            this.returnModReq = EmitUtil.CheckTypes(returnModReq, "returnTypeRequiredCustomModifiers");
            this.returnModOpt = EmitUtil.CheckTypes(returnModOpt, "returnTypeOptionalCustomModifiers");
            this.paramModReq = EmitUtil.CheckModifiers(paramModReq, count, "parameterTypeRequiredCustomModifiers");
            this.paramModOpt = EmitUtil.CheckModifiers(paramModOpt, count, "parameterTypeOptionalCustomModifiers");
            typeb = tb;
        }

        public override string Name
        {
            get { return name; }
        }

        public override Type PropertyType
        {
            get { return type; }
        }

        public override Type DeclaringType
        {
            get { return typeb; }
        }

        public override Type ReflectedType
        {
            get { return typeb; }
        }

        public Module Module
        {
            get { return typeb.pmodule; }
        }

        public PropertyAttributes Attributes
        {
            get { return attrs; }
        }

        public override MethodInfo GetGetMethod(bool nonPublic)
        {
            return get_method;
        }

        public override MethodInfo GetSetMethod(bool nonPublic)
        {
            return set_method;
        }

        private void CheckNotCreated()
        {
            if (typeb.createTypeCalled)
                throw EmitUtil.Created();
        }

        private void CheckAccessor(MethodBuilder mdBuilder)
        {
            if (mdBuilder == null)
                throw new ArgumentNullException("mdBuilder");
            CheckNotCreated();
            if ((object) mdBuilder.type != (object) typeb)
                throw new ArgumentException("The accessor must be a method of the property's type.", "mdBuilder");
        }

        public void SetGetMethod(MethodBuilder mdBuilder)
        {
            CheckAccessor(mdBuilder);
            get_method = mdBuilder;
        }

        public void SetSetMethod(MethodBuilder mdBuilder)
        {
            CheckAccessor(mdBuilder);
            set_method = mdBuilder;
        }

        public void AddOtherMethod(MethodBuilder mdBuilder)
        {
            CheckAccessor(mdBuilder);
        }

        public void SetConstant(object defaultValue)
        {
            CheckNotCreated();
            FieldBuilder.CheckConstant(type, defaultValue);
            def_value = defaultValue;
            attrs |= PropertyAttributes.HasDefault;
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
    }
}
