// Enum: the value's name, parsing and flags over the runtime's table of an enum type's names
// and values (OrvaEnumInfo).
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    public abstract class Enum : ValueType
    {
        protected Enum()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern object get_value();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int compare_value_to(object other);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int get_hashcode();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Type get_underlying_type(Type enumType);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern object ToObject(Type enumType, object value);

        public static Type GetUnderlyingType(Type enumType)
        {
            if (enumType == null)
                throw new ArgumentNullException("enumType");
            return get_underlying_type(enumType);
        }

        public int CompareTo(object target)
        {
            if (target == null)
                return 1;
            if (target.GetType() != GetType())
                throw new ArgumentException("Object must be the same type as the enum.", "target");
            return compare_value_to(target);
        }

        public override bool Equals(object obj)
        {
            if (obj == null || obj.GetType() != GetType())
                return false;
            return compare_value_to(obj) == 0;
        }

        public override int GetHashCode()
        {
            return get_hashcode();
        }

        public override string ToString()
        {
            OrvaEnumInfo info;
            OrvaEnumInfo.get_enum_info(GetType(), out info);
            if (info.values != null) {
                for (int i = 0; i < info.values.Length; i++) {
                    if (compare_value_to(info.values.GetValue(i)) == 0)
                        return info.names[i];
                }
                if (OrvaCustomAttrs.IsDefinedInternal(GetType(), typeof(FlagsAttribute))) {
                    string names = FlagNames(info);
                    if (names != null)
                        return names;
                }
            }
            return get_value().ToString();
        }

        // The names whose values make up this value, largest flags taken first and listed in
        // ascending order of value; null when some bits have no name.
        private string FlagNames(OrvaEnumInfo info)
        {
            ulong rest = ToUInt64(get_value());
            if (rest == 0)
                return null;
            int n = info.values.Length;
            ulong[] flags = new ulong[n];
            int[] order = new int[n];
            for (int i = 0; i < n; i++) {
                ulong f = ToUInt64(((Enum)info.values.GetValue(i)).get_value());
                int j = i;
                for (; j > 0 && flags[j - 1] > f; j--) {
                    flags[j] = flags[j - 1];
                    order[j] = order[j - 1];
                }
                flags[j] = f;
                order[j] = i;
            }
            bool[] taken = new bool[n];
            for (int k = n - 1; k >= 0 && rest != 0; k--) {
                ulong f = flags[k];
                if (f != 0 && (rest & f) == f) {
                    rest -= f;
                    taken[k] = true;
                }
            }
            if (rest != 0)
                return null;
            System.Text.StringBuilder sb = new System.Text.StringBuilder();
            for (int k = 0; k < n; k++) {
                if (!taken[k])
                    continue;
                if (sb.Length > 0)
                    sb.Append(", ");
                sb.Append(info.names[order[k]]);
            }
            return sb.ToString();
        }

        public bool HasFlag(Enum flag)
        {
            if (flag == null)
                throw new ArgumentNullException("flag");
            if (flag.GetType() != GetType())
                throw new ArgumentException("The argument type is not the same as the enum type.", "flag");
            ulong f = ToUInt64(flag.get_value());
            return (ToUInt64(get_value()) & f) == f;
        }

        private static ulong ToUInt64(object value)
        {
            if (value is int)
                return (ulong)(uint)(int)value;
            if (value is uint)
                return (uint)value;
            if (value is long)
                return (ulong)(long)value;
            if (value is ulong)
                return (ulong)value;
            if (value is short)
                return (ulong)(ushort)(short)value;
            if (value is ushort)
                return (ushort)value;
            if (value is sbyte)
                return (ulong)(byte)(sbyte)value;
            if (value is byte)
                return (byte)value;
            if (value is char)
                return (char)value;
            if (value is bool)
                return (bool)value ? 1UL : 0UL;
            throw new InvalidOperationException("Unknown enum type.");
        }
    }

    // Filled by the runtime for Enum: the underlying type, the values and the names, in
    // declaration order.
    [StructLayout(LayoutKind.Sequential)]
    internal struct OrvaEnumInfo
    {
        internal Type utype;
        internal Array values;
        internal string[] names;

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void get_enum_info(Type enumType, out OrvaEnumInfo info);
    }
}
