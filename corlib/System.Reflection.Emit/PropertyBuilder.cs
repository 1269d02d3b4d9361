using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class PropertyBuilder : PropertyInfo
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
    }
}
