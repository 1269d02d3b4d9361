using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class FieldBuilder : FieldInfo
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
    }
}
