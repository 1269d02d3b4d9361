using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class DynamicMethod : MethodInfo
    {
        internal IntPtr mhandle;
        internal string name;
        internal Type returnType;
        internal Type[] parameters;
        internal MethodAttributes attributes;
        internal CallingConventions callingConvention;
        internal Module module;
        internal bool skipVisibility;
        internal bool init_locals;
        internal ILGenerator ilgen;
        internal int nrefs;
        internal object[] refs;
        internal IntPtr referenced_by;
        internal Type owner;
        internal Delegate deleg;
        internal ParameterBuilder[] pinfo;
        internal bool creating;
    }
}
