using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class FieldBuilder : FieldInfo
    {
        internal FieldAttributes attrs;
        internal Type type;
        internal string name;
        internal object def_value;
        internal int offset;
        internal int table_idx;
        internal TypeBuilder typeb;
        internal byte[] rva_data;
        internal CustomAttributeBuilder[] cattrs;
        internal UnmanagedMarshal marshal_info;
        internal IntPtr handle;
        internal Type[] modReq;
        internal Type[] modOpt;

        internal FieldBuilder(TypeBuilder tb, string fieldName, Type type, FieldAttributes attributes, Type[] modReq, Type[] modOpt)
        {
            attrs = attributes;
            name = fieldName;
            this.type = type;
            this.modReq = EmitUtil.CheckTypes(modReq, "requiredCustomModifiers");
            this.modOpt = EmitUtil.CheckTypes(modOpt, "optionalCustomModifiers");
            offset = -1;
            typeb = tb;
            table_idx = tb.pmodule.get_next_table_index(0x04);
        }

        public override string Name
        {
            get { return name; }
        }

        public override Type FieldType
        {
            get { return type; }
        }

        public override FieldAttributes Attributes
        {
            get { return attrs; }
        }

        public override Type DeclaringType
        {
            get { return (object) typeb == (object) typeb.pmodule.global_type ? null : typeb; }
        }

        public override Type ReflectedType
        {
            get { return DeclaringType; }
        }

        public Module Module
        {
            get { return typeb.pmodule; }
        }

        public override RuntimeFieldHandle FieldHandle
        {
            get { throw new NotSupportedException("The invoked member is not supported in a dynamic module."); }
        }

        public override object GetValue(object obj)
        {
            throw new NotSupportedException("The invoked member is not supported in a dynamic module.");
        }

        public override void SetValue(object obj, object value)
        {
            throw new NotSupportedException("The invoked member is not supported in a dynamic module.");
        }

        private void CheckNotCreated()
        {
            if (typeb.createTypeCalled)
                throw EmitUtil.Created();
        }

        public void SetConstant(object defaultValue)
        {
            CheckNotCreated();
            CheckConstant(type, defaultValue);
            def_value = defaultValue;
            attrs |= FieldAttributes.HasDefault;
        }

        public void SetOffset(int iOffset)
        {
            CheckNotCreated();
            if (iOffset < 0)
                throw new ArgumentException("Negative field offset.", "iOffset");
            offset = iOffset;
        }

        internal void SetRVAData(byte[] data)
        {
            CheckNotCreated();
            rva_data = (byte[]) data.Clone();
            attrs |= FieldAttributes.HasFieldRVA;
        }

        public void SetMarshal(UnmanagedMarshal unmanagedMarshal)
        {
            if (unmanagedMarshal == null)
                throw new ArgumentNullException("unmanagedMarshal");
            CheckNotCreated();
            marshal_info = unmanagedMarshal;
            attrs |= FieldAttributes.HasFieldMarshal;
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

        // A constant is stored in the encoding of its declared type: the value must be of that
        // type exactly (an enumeration's constant may be of its underlying type).
        internal static void CheckConstant(Type type, object value)
        {
            if (value == null) {
                if (type.IsValueType && !(type is TypeBuilder && ((TypeBuilder) type).underlying_type == null))
                    throw new ArgumentException("Null is not a valid constant value for this type.", "defaultValue");
                return;
            }
            Type vt = value.GetType();
            Type target = type;
            if (type.IsByRef)
                target = type.GetElementType();
            TypeBuilder tb = target as TypeBuilder;
            if (tb != null && tb.underlying_type != null) {
                if (vt == tb.underlying_type || (object) vt == (object) tb)
                    return;
                throw new ArgumentException("Constant does not match the defined type.", "defaultValue");
            }
            EnumBuilder eb = target as EnumBuilder;
            if (eb != null) {
                if (vt == eb.GetEnumUnderlyingType())
                    return;
                throw new ArgumentException("Constant does not match the defined type.", "defaultValue");
            }
            if (vt == target)
                return;
            if (target.IsEnum && vt == Enum.GetUnderlyingType(target))
                return;
            if (target == typeof(object) && (vt.IsPrimitive || vt == typeof(string)))
                return;
            throw new ArgumentException("Constant does not match the defined type.", "defaultValue");
        }
    }
}
