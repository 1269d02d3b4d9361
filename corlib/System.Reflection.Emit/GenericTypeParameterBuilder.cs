using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class GenericTypeParameterBuilder : Type
    {
        internal TypeBuilder tbuilder;
        internal MethodBuilder mbuilder;
        internal string name;
        internal int index;
        internal Type base_type;
        internal Type[] iface_constraints;
        internal CustomAttributeBuilder[] cattrs;
        internal GenericParameterAttributes attrs;
    }
}
