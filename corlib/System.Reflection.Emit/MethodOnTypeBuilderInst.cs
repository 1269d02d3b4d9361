using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A method of a generic instance of a type builder; see GenericTypeParameterBuilder.
    [StructLayout(LayoutKind.Sequential)]
    internal abstract class MethodOnTypeBuilderInst : MethodInfo
    {
        internal Type instantiation;
        internal MethodInfo base_method;
        internal Type[] method_arguments;

        internal MethodOnTypeBuilderInst()
        {
        }
    }
}
