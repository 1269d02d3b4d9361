using System.Runtime.InteropServices;

namespace System.Reflection
{
    [StructLayout(LayoutKind.Sequential)]
    internal abstract partial class OrvaGenericClass : Type
    {
        internal Type generic_type;
        internal Type[] type_arguments;
        internal bool initialized;
    }
}
