using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A generic parameter of a type or method builder. The runtime makes its VAR or MVAR type at
    // once; the constraints are read when the owner is instantiated or saved.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class GenericTypeParameterBuilder : Type
    {
        internal TypeBuilder tbuilder;
        internal MethodBuilder mbuilder;
        internal string name;
        internal int index;
        internal Type base_type;
        internal Type[] iface_constraints;
        internal CustomAttributeBuilder[] cattrs;
        internal GenericParameterAttributes attrs;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void initialize();

        internal GenericTypeParameterBuilder(TypeBuilder tb, MethodBuilder mb, string name, int index)
        {
            tbuilder = tb;
            mbuilder = mb;
            this.name = name;
            this.index = index;
            initialize();
        }

        private TypeBuilder Owner
        {
            get { return tbuilder != null ? tbuilder : mbuilder.type; }
        }

        private void CheckNotCreated()
        {
            if (Owner.createTypeCalled)
                throw EmitUtil.Created();
        }

        public void SetBaseTypeConstraint(Type baseTypeConstraint)
        {
            CheckNotCreated();
            if (baseTypeConstraint != null && (baseTypeConstraint.IsInterface || baseTypeConstraint.IsByRef
                                               || baseTypeConstraint.IsPointer))
                throw new ArgumentException("The base type constraint must be a class.", "baseTypeConstraint");
            base_type = baseTypeConstraint;
        }

        public void SetInterfaceConstraints(params Type[] interfaceConstraints)
        {
            CheckNotCreated();
            iface_constraints = EmitUtil.CheckTypes(interfaceConstraints, "interfaceConstraints");
        }

        public void SetGenericParameterAttributes(GenericParameterAttributes genericParameterAttributes)
        {
            CheckNotCreated();
            attrs = genericParameterAttributes;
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

        public override string Name
        {
            get { return name; }
        }

        public override string Namespace
        {
            get { return null; }
        }

        public override string FullName
        {
            get { return null; }
        }

        public override Type BaseType
        {
            get { return base_type; }
        }

        public override Type DeclaringType
        {
            get { return mbuilder != null ? mbuilder.DeclaringType : tbuilder; }
        }

        public override Type ReflectedType
        {
            get { return DeclaringType; }
        }

        public override MethodBase DeclaringMethod
        {
            get { return mbuilder; }
        }

        public override Module Module
        {
            get { return Owner.Module; }
        }

        public override Assembly Assembly
        {
            get { return Owner.Assembly; }
        }

        public override bool IsGenericParameter
        {
            get { return true; }
        }

        public override int GenericParameterPosition
        {
            get { return index; }
        }

        public override GenericParameterAttributes GenericParameterAttributes
        {
            get { return attrs; }
        }

        public override Type[] GetGenericParameterConstraints()
        {
            int n = (base_type != null ? 1 : 0) + (iface_constraints == null ? 0 : iface_constraints.Length);
            Type[] res = new Type[n];
            int k = 0;
            if (base_type != null)
                res[k++] = base_type;
            for (int i = 0; iface_constraints != null && i < iface_constraints.Length; i++)
                res[k++] = iface_constraints[i];
            return res;
        }

        protected override TypeAttributes GetAttributeFlagsImpl()
        {
            return TypeAttributes.Public;
        }

        public override Type GetElementType()
        {
            return null;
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

        public override bool Equals(object o)
        {
            return (object) this == o;
        }

        public override int GetHashCode()
        {
            return index ^ name.GetHashCode();
        }

        public override string ToString()
        {
            return name;
        }
    }
}
