using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public partial class ILGenerator
    {
        internal byte[] code;
        internal int code_len;
        internal int max_stack;
        internal int cur_stack;
        internal LocalBuilder[] locals;
        internal ILExceptionInfo[] ex_handlers;
        internal int num_token_fixups;
        internal ILTokenInfo[] token_fixups;
        internal LabelData[] labels;
        internal int num_labels;
        internal LabelFixup[] fixups;
        internal int num_fixups;
        internal Module module;
        internal int[] open_blocks;
        internal int num_open_blocks;
        internal TokenGenerator token_gen;
    }
}
