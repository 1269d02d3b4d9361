using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public partial class UnmanagedMarshal
    {
        internal int count;
        internal UnmanagedType t;
        internal UnmanagedType tbase;
        internal string guid;
        internal string mcookie;
        internal string marshaltype;
        internal Type marshaltyperef;
        internal int param_num;
        internal bool has_size;
    }
}
