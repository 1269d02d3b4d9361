// Marks a static method that native code calls through a delegate of the given type. The ahead-of-
// time compiler builds its native-to-managed wrapper into the image, since a process without a JIT
// cannot build it later; ExportSymbol also exports the wrapper under that symbol name.
namespace Orva
{
    [System.AttributeUsage(System.AttributeTargets.Method)]
    public sealed class OrvaPInvokeCallbackAttribute : System.Attribute
    {
        public OrvaPInvokeCallbackAttribute(System.Type t)
        {
            DelegateType = t;
        }

        public System.Type DelegateType { get; private set; }

        public string ExportSymbol { get; set; }
    }
}
