using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A constructor of an instance of a generic type, as TypeBuilder.GetConstructor hands it out.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class ConstructorOnTypeBuilderInst : ConstructorInfo
    {
        internal Type instantiation;
        internal ConstructorInfo cb;

        internal ConstructorOnTypeBuilderInst(Type instantiation, ConstructorInfo cb)
        {
            this.instantiation = instantiation;
            this.cb = cb;
        }

        public override string Name
        {
            get { return cb.Name; }
        }

        public override Type DeclaringType
        {
            get { return instantiation; }
        }

        public override Type ReflectedType
        {
            get { return instantiation; }
        }

        public override MethodAttributes Attributes
        {
            get { return cb.Attributes; }
        }

        public override CallingConventions CallingConvention
        {
            get { return cb.CallingConvention; }
        }

        internal int ParameterCount
        {
            get {
                ConstructorBuilder b = cb as ConstructorBuilder;
                if (b != null)
                    return b.parameters == null ? 0 : b.parameters.Length;
                return cb.GetParameters().Length;
            }
        }

        public override ParameterInfo[] GetParameters()
        {
            throw new NotSupportedException("The invoked member is not supported on a member of a generic type instance under construction.");
        }

        public override object Invoke(object obj, object[] parameters)
        {
            throw new NotSupportedException("The invoked member is not supported on a member of a generic type instance under construction.");
        }

        public override string ToString()
        {
            return "ConstructorOnTypeBuilderInst [" + instantiation + "::" + Name + "]";
        }
    }
}
