using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public sealed class LocalBuilder : LocalVariableInfo
    {
        internal string name;
        internal ILGenerator ilgen;
        internal int startOffset;
        internal int endOffset;

        internal LocalBuilder(Type t, ILGenerator ilgen, int index, bool pinned)
        {
            type = t;
            this.ilgen = ilgen;
            position = (ushort) index;
            is_pinned = pinned;
        }

        public void SetLocalSymInfo(string name)
        {
            SetLocalSymInfo(name, 0, 0);
        }

        public void SetLocalSymInfo(string name, int startOffset, int endOffset)
        {
            this.name = name;
            this.startOffset = startOffset;
            this.endOffset = endOffset;
        }
    }
}
