using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A field of an instance of a generic type, as TypeBuilder.GetField hands it out.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class FieldOnTypeBuilderInst : FieldInfo
    {
        internal Type instantiation;
        internal FieldInfo fb;

        internal FieldOnTypeBuilderInst(Type instantiation, FieldInfo fb)
        {
            this.instantiation = instantiation;
            this.fb = fb;
        }

        public override string Name
        {
            get { return fb.Name; }
        }

        public override Type DeclaringType
        {
            get { return instantiation; }
        }

        public override Type ReflectedType
        {
            get { return instantiation; }
        }

        public override Type FieldType
        {
            get { return fb.FieldType; }
        }

        public override FieldAttributes Attributes
        {
            get { return fb.Attributes; }
        }

        public override object GetValue(object obj)
        {
            throw new NotSupportedException("The invoked member is not supported on a member of a generic type instance under construction.");
        }

        public override void SetValue(object obj, object value)
        {
            throw new NotSupportedException("The invoked member is not supported on a member of a generic type instance under construction.");
        }

        public override string ToString()
        {
            return "FieldOnTypeBuilderInst [" + instantiation + "::" + Name + "]";
        }
    }
}
