using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    internal abstract partial class MethodOnTypeBuilderInst : MethodInfo
    {
        internal Type instantiation;
        internal MethodInfo base_method;
        internal Type[] method_arguments;
    }
}
