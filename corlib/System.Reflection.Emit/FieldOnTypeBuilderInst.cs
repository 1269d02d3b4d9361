using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A field of a generic instance of a type builder; see GenericTypeParameterBuilder.
    [StructLayout(LayoutKind.Sequential)]
    internal abstract class FieldOnTypeBuilderInst : FieldInfo
    {
        internal Type instantiation;
        internal FieldInfo fb;

        internal FieldOnTypeBuilderInst()
        {
        }
    }
}
