using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    internal abstract partial class ConstructorOnTypeBuilderInst : ConstructorInfo
    {
        internal Type instantiation;
        internal ConstructorInfo cb;
    }
}
