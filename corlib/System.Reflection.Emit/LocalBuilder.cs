using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public partial class LocalBuilder : LocalVariableInfo
    {
        internal string name;
        internal ILGenerator ilgen;
        internal int startOffset;
        internal int endOffset;
    }
}
