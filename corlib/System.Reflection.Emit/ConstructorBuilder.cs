using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class ConstructorBuilder : ConstructorInfo
    {
        internal IntPtr mhandle;
        internal ILGenerator ilgen;
        internal Type[] parameters;
        internal MethodAttributes attrs;
        internal MethodImplAttributes iattrs;
        internal int table_idx;
        internal CallingConventions call_conv;
        internal TypeBuilder type;
        internal ParameterBuilder[] pinfo;
        internal CustomAttributeBuilder[] cattrs;
        internal bool init_locals;
        internal Type[][] paramModReq;
        internal Type[][] paramModOpt;
        internal RefEmitPermissionSet[] permissions;
    }
}
