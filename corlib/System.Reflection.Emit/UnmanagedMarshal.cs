using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // How a field or parameter is marshalled to native code.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class UnmanagedMarshal
    {
        internal int count;
        internal UnmanagedType t;
        internal UnmanagedType tbase;
        internal string guid;
        internal string mcookie;
        internal string marshaltype;
        internal Type marshaltyperef;
        internal int param_num = -1;
        internal bool has_size;

        private UnmanagedMarshal(UnmanagedType maint, int cnt)
        {
            count = cnt;
            t = maint;
            tbase = maint;
        }

        private UnmanagedMarshal(UnmanagedType maint, UnmanagedType elemtype)
        {
            count = 0;
            t = maint;
            tbase = elemtype;
        }

        public UnmanagedType BaseType
        {
            get {
                if (t != UnmanagedType.LPArray && t != UnmanagedType.SafeArray)
                    throw new ArgumentException("Only LPArray and SafeArray have a base type.");
                return tbase;
            }
        }

        public int ElementCount
        {
            get { return count; }
        }

        public UnmanagedType GetUnmanagedType
        {
            get { return t; }
        }

        // The kinds that need a size, an element type or a marshaler have their own factories.
        public static UnmanagedMarshal DefineUnmanagedMarshal(UnmanagedType unmanagedType)
        {
            switch (unmanagedType) {
            case UnmanagedType.ByValArray:
            case UnmanagedType.ByValTStr:
            case UnmanagedType.LPArray:
            case UnmanagedType.SafeArray:
            case UnmanagedType.CustomMarshaler:
                throw new ArgumentException("Specified unmanaged type is only valid with its own factory.", "unmanagedType");
            }
            return new UnmanagedMarshal(unmanagedType, 0);
        }

        public static UnmanagedMarshal DefineByValArray(int elemCount)
        {
            if (elemCount < 0)
                throw new ArgumentOutOfRangeException("elemCount");
            return new UnmanagedMarshal(UnmanagedType.ByValArray, elemCount);
        }

        public static UnmanagedMarshal DefineByValTStr(int elemCount)
        {
            if (elemCount < 0)
                throw new ArgumentOutOfRangeException("elemCount");
            return new UnmanagedMarshal(UnmanagedType.ByValTStr, elemCount);
        }

        public static UnmanagedMarshal DefineLPArray(UnmanagedType elemType)
        {
            return new UnmanagedMarshal(UnmanagedType.LPArray, elemType);
        }

        public static UnmanagedMarshal DefineSafeArray(UnmanagedType elemType)
        {
            return new UnmanagedMarshal(UnmanagedType.SafeArray, elemType);
        }

        internal static UnmanagedMarshal DefineLPArrayInternal(UnmanagedType elemType, int sizeConst, int sizeParamIndex)
        {
            UnmanagedMarshal res = new UnmanagedMarshal(UnmanagedType.LPArray, elemType);
            res.count = sizeConst;
            res.param_num = sizeParamIndex;
            res.has_size = true;
            return res;
        }

        internal static UnmanagedMarshal DefineCustom(Type typeref, string cookie, string mtype, string id)
        {
            UnmanagedMarshal res = new UnmanagedMarshal(UnmanagedType.CustomMarshaler, UnmanagedType.CustomMarshaler);
            res.mcookie = cookie;
            res.marshaltype = mtype;
            res.marshaltyperef = typeref;
            res.guid = id == null ? String.Empty : id;
            return res;
        }
    }
}
