using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class EnumBuilder : Type
    {
        internal TypeBuilder tb;
        internal FieldBuilder underlyingField;
        internal Type underlyingType;
    }
}
