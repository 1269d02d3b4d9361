using System.Runtime.InteropServices;

namespace System.Reflection
{
    // The Type of a generic instance made over type builders; see GenericTypeParameterBuilder.
    [StructLayout(LayoutKind.Sequential)]
    internal abstract class OrvaGenericClass : Type
    {
        internal Type generic_type;
        internal Type[] type_arguments;
        internal bool initialized;

        internal OrvaGenericClass()
        {
        }
    }
}
