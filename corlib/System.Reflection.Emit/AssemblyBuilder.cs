using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class AssemblyBuilder : Assembly
    {
        internal IntPtr dynamic_assembly;
        internal MethodInfo entry_point;
        internal ModuleBuilder[] modules;
        internal string name;
        internal string dir;
        internal CustomAttributeBuilder[] cattrs;
        internal OrvaResource[] resources;
        internal byte[] public_key;
        internal string version;
        internal string culture;
        internal uint algid;
        internal uint flags;
        internal PEFileKinds pekind;
        internal bool delay_sign;
        internal uint access;
        internal Module[] loaded_modules;
        internal OrvaWin32Resource[] win32_resources;
        internal RefEmitPermissionSet[] permissions_minimum;
        internal RefEmitPermissionSet[] permissions_optional;
        internal RefEmitPermissionSet[] permissions_refused;
        internal PortableExecutableKinds peKind;
        internal ImageFileMachine machine;
        internal bool corlib_internal;
        internal Type[] type_forwarders;
        internal byte[] pktoken;
    }
}
