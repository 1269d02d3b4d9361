using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    internal abstract partial class FieldOnTypeBuilderInst : FieldInfo
    {
        internal Type instantiation;
        internal FieldInfo fb;
    }
}
