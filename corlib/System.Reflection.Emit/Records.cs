using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    internal struct ILExceptionInfo
    {
        internal ILExceptionBlock[] handlers;
        internal int start;
        internal int len;
        internal int end;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct ILExceptionBlock
    {
        internal Type extype;
        internal int type;
        internal int start;
        internal int len;
        internal int filter_offset;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct ILTokenInfo
    {
        internal MemberInfo member;
        internal int code_pos;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct OrvaResource
    {
        internal byte[] data;
        internal string name;
        internal string filename;
        internal uint attrs;
        internal uint offset;
        internal object stream;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct OrvaWin32Resource
    {
        internal int res_type;
        internal int res_id;
        internal int lang_id;
        internal byte[] data;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct RefEmitPermissionSet
    {
        internal int action;
        internal string pset;
    }

    internal struct LabelData
    {
        internal int addr;
        internal int maxStack;
    }

    internal struct LabelFixup
    {
        internal int offset;
        internal int pos;
        internal int label_idx;
    }

    internal interface TokenGenerator
    {
        int GetToken(string str);
        int GetToken(MemberInfo member, bool create_open_instance);
        int GetToken(MethodInfo method, Type[] opt_param_types);
        int GetToken(SignatureHelper helper);
    }

    [Serializable]
    public enum PackingSize
    {
        Unspecified = 0,
        Size1 = 1,
        Size2 = 2,
        Size4 = 4,
        Size8 = 8,
        Size16 = 16,
        Size32 = 32,
        Size64 = 64,
        Size128 = 128,
    }

    [Serializable]
    public enum PEFileKinds
    {
        Dll = 1,
        ConsoleApplication = 2,
        WindowApplication = 3,
    }
}
