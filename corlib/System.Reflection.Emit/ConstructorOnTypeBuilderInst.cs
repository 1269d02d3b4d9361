using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A constructor of a generic instance of a type builder; see GenericTypeParameterBuilder.
    [StructLayout(LayoutKind.Sequential)]
    internal abstract class ConstructorOnTypeBuilderInst : ConstructorInfo
    {
        internal Type instantiation;
        internal ConstructorInfo cb;

        internal ConstructorOnTypeBuilderInst()
        {
        }
    }
}
