using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class MethodBuilder : MethodInfo
    {
        internal IntPtr mhandle;
        internal Type rtype;
        internal Type[] parameters;
        internal MethodAttributes attrs;
        internal MethodImplAttributes iattrs;
        internal string name;
        internal int table_idx;
        internal byte[] code;
        internal ILGenerator ilgen;
        internal TypeBuilder type;
        internal ParameterBuilder[] pinfo;
        internal CustomAttributeBuilder[] cattrs;
        internal MethodInfo[] override_methods;
        internal string pi_dll;
        internal string pi_entry;
        internal CharSet charset;
        internal uint extra_flags;
        internal CallingConvention native_cc;
        internal CallingConventions call_conv;
        internal bool init_locals;
        internal IntPtr generic_container;
        internal GenericTypeParameterBuilder[] generic_params;
        internal Type[] returnModReq;
        internal Type[] returnModOpt;
        internal Type[][] paramModReq;
        internal Type[][] paramModOpt;
        internal RefEmitPermissionSet[] permissions;
    }
}
