using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public partial class ParameterBuilder
    {
        internal MethodBase methodb;
        internal string name;
        internal CustomAttributeBuilder[] cattrs;
        internal UnmanagedMarshal marshal_info;
        internal ParameterAttributes attrs;
        internal int position;
        internal int table_idx;
        internal object def_value;
    }
}
