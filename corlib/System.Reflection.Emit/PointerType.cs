using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    internal abstract partial class PointerType : DerivedType
    {
    }
}
