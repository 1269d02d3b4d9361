using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A generic parameter of a type or method builder. Generic builders come with a later
    // version of this library; the layout is fixed now so that the runtime's view never moves.
    [StructLayout(LayoutKind.Sequential)]
    public abstract class GenericTypeParameterBuilder : Type
    {
        internal TypeBuilder tbuilder;
        internal MethodBuilder mbuilder;
        internal string name;
        internal int index;
        internal Type base_type;
        internal Type[] iface_constraints;
        internal CustomAttributeBuilder[] cattrs;
        internal GenericParameterAttributes attrs;

        internal GenericTypeParameterBuilder()
        {
        }
    }
}
