using System.Runtime.InteropServices;

namespace System.Reflection
{
    [StructLayout(LayoutKind.Sequential)]
    internal abstract partial class OrvaArrayMethod : MethodInfo
    {
        internal IntPtr mhandle;
        internal Type parent;
        internal Type ret;
        internal Type[] parameters;
        internal string name;
        internal int table_idx;
        internal CallingConventions call_conv;
    }
}
