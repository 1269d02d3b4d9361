using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public partial class CustomAttributeBuilder
    {
        internal ConstructorInfo ctor;
        internal byte[] data;
    }
}
