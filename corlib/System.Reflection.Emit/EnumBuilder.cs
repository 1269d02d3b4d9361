using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // An enumeration under construction: a sealed type builder deriving from Enum with one
    // instance field, value__, of the underlying type. It shares the runtime type of that builder.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class EnumBuilder : Type
    {
        internal TypeBuilder tb;
        internal FieldBuilder underlyingField;
        internal Type underlyingType;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void setup_enum_type(Type t);

        internal EnumBuilder(ModuleBuilder mb, string name, TypeAttributes visibility, Type underlyingType)
        {
            if (underlyingType == null)
                throw new ArgumentNullException("underlyingType");
            if ((visibility & ~TypeAttributes.VisibilityMask) != 0)
                throw new ArgumentException("Only visibility attributes are allowed for an enumeration.", "visibility");
            if (!IsValidUnderlying(underlyingType))
                throw new ArgumentException("The underlying type of an enumeration must be an integral type.", "underlyingType");
            tb = new TypeBuilder(mb, name, visibility | TypeAttributes.Sealed, typeof(Enum), null, System.Reflection.Emit.PackingSize.Unspecified, 0, null);
            this.underlyingType = underlyingType;
            underlyingField = tb.DefineField("value__", underlyingType,
                                             FieldAttributes.Public | FieldAttributes.SpecialName | FieldAttributes.RTSpecialName);
            setup_enum_type(tb);
        }

        private static bool IsValidUnderlying(Type t)
        {
            return t == typeof(sbyte) || t == typeof(byte) || t == typeof(short) || t == typeof(ushort)
                || t == typeof(int) || t == typeof(uint) || t == typeof(long) || t == typeof(ulong)
                || t == typeof(char) || t == typeof(bool);
        }

        internal TypeBuilder TypeBuilder
        {
            get { return tb; }
        }

        public FieldBuilder UnderlyingField
        {
            get { return underlyingField; }
        }

        public Type GetEnumUnderlyingType()
        {
            return underlyingType;
        }

        public FieldBuilder DefineLiteral(string literalName, object literalValue)
        {
            FieldBuilder fb = tb.DefineField(literalName, this, FieldAttributes.Public | FieldAttributes.Static | FieldAttributes.Literal);
            fb.SetConstant(literalValue);
            return fb;
        }

        public Type CreateType()
        {
            return tb.CreateType();
        }

        public void SetCustomAttribute(CustomAttributeBuilder customBuilder)
        {
            tb.SetCustomAttribute(customBuilder);
        }

        public void SetCustomAttribute(ConstructorInfo con, byte[] binaryAttribute)
        {
            tb.SetCustomAttribute(con, binaryAttribute);
        }

        public override string Name
        {
            get { return tb.Name; }
        }

        public override string Namespace
        {
            get { return tb.Namespace; }
        }

        public override string FullName
        {
            get { return tb.FullName; }
        }

        public override Type BaseType
        {
            get { return tb.BaseType; }
        }

        public override Type DeclaringType
        {
            get { return tb.DeclaringType; }
        }

        public override Assembly Assembly
        {
            get { return tb.Assembly; }
        }

        public override Module Module
        {
            get { return tb.Module; }
        }

        protected override TypeAttributes GetAttributeFlagsImpl()
        {
            return tb.attrs;
        }

        public override RuntimeTypeHandle TypeHandle
        {
            get { return tb.TypeHandle; }
        }

        public override Type[] GetInterfaces()
        {
            return tb.GetInterfaces();
        }

        public override FieldInfo[] GetFields(BindingFlags bindingAttr)
        {
            return tb.GetFields(bindingAttr);
        }

        public override FieldInfo GetField(string name, BindingFlags bindingAttr)
        {
            return tb.GetField(name, bindingAttr);
        }

        public override MethodInfo[] GetMethods(BindingFlags bindingAttr)
        {
            return tb.GetMethods(bindingAttr);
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

        public override string ToString()
        {
            return tb.ToString();
        }
    }
}
