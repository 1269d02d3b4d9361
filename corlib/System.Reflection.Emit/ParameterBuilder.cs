using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public class ParameterBuilder
    {
        internal MethodBase methodb;
        internal string name;
        internal CustomAttributeBuilder[] cattrs;
        internal UnmanagedMarshal marshal_info;
        internal ParameterAttributes attrs;
        internal int position;
        internal int table_idx;
        internal object def_value;

        internal ParameterBuilder(MethodBase method, int position, ParameterAttributes attributes, string name)
        {
            methodb = method;
            this.position = position;
            attrs = attributes;
            this.name = name;
        }

        public virtual int Attributes
        {
            get { return (int) attrs; }
        }

        public bool IsIn
        {
            get { return (attrs & ParameterAttributes.In) != 0; }
        }

        public bool IsOut
        {
            get { return (attrs & ParameterAttributes.Out) != 0; }
        }

        public bool IsOptional
        {
            get { return (attrs & ParameterAttributes.Optional) != 0; }
        }

        public virtual string Name
        {
            get { return name; }
        }

        public virtual int Position
        {
            get { return position; }
        }

        private Type ParameterType
        {
            get {
                MethodBuilder mb = methodb as MethodBuilder;
                if (mb != null)
                    return position == 0 ? mb.rtype : mb.parameters[position - 1];
                return ((ConstructorBuilder) methodb).parameters[position - 1];
            }
        }

        private void CheckNotCreated()
        {
            TypeBuilder tb = methodb.DeclaringType as TypeBuilder;
            if (tb == null && methodb is MethodBuilder)
                tb = ((MethodBuilder) methodb).type;
            if (tb != null && tb.createTypeCalled)
                throw EmitUtil.Created();
        }

        // The value must suit the parameter's type, as a field constant must.
        public virtual void SetConstant(object defaultValue)
        {
            CheckNotCreated();
            FieldBuilder.CheckConstant(ParameterType, defaultValue);
            def_value = defaultValue;
            attrs |= ParameterAttributes.HasDefault;
        }

        public virtual void SetCustomAttribute(CustomAttributeBuilder customBuilder)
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

        public void SetMarshal(UnmanagedMarshal unmanagedMarshal)
        {
            if (unmanagedMarshal == null)
                throw new ArgumentNullException("unmanagedMarshal");
            CheckNotCreated();
            marshal_info = unmanagedMarshal;
            attrs |= ParameterAttributes.HasFieldMarshal;
        }
    }
}
