using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public partial class EventBuilder
    {
        internal string name;
        internal Type type;
        internal TypeBuilder typeb;
        internal CustomAttributeBuilder[] cattrs;
        internal MethodBuilder add_method;
        internal MethodBuilder remove_method;
        internal MethodBuilder raise_method;
        internal MethodBuilder[] other_methods;
        internal EventAttributes attrs;
        internal int table_idx;
    }
}
