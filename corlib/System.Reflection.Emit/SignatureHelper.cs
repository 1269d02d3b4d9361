using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public partial class SignatureHelper
    {
        internal ModuleBuilder module;
        internal Type[] arguments;
        internal int type;
        internal Type returnType;
        internal CallingConventions callConv;
        internal CallingConvention unmanagedCallConv;
        internal Type[][] modreqs;
        internal Type[][] modopts;
    }
}
