// The primitive value types. Each has exactly one instance field, of its own size: the runtime
// lays a primitive out as that field alone. Their parsing is in NumberParse.cs.
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct SByte : IComparable, IEquatable<sbyte>, IComparable<sbyte>, IFormattable
    {
        internal sbyte m_value;

        public const sbyte MinValue = -128;
        public const sbyte MaxValue = 127;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return (int)m_value ^ ((int)m_value << 8);
        }

        public override bool Equals(object obj)
        {
            if (!(obj is sbyte))
                return false;
            return (sbyte)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is sbyte))
                throw new ArgumentException("Object must be of type SByte.");
            sbyte v = (sbyte)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(sbyte obj) { return m_value == obj; }
        public int CompareTo(sbyte value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 1, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 1, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 1, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Byte : IComparable, IEquatable<byte>, IComparable<byte>, IFormattable
    {
        internal byte m_value;

        public const byte MinValue = 0;
        public const byte MaxValue = 255;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return m_value;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is byte))
                return false;
            return (byte)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is byte))
                throw new ArgumentException("Object must be of type Byte.");
            byte v = (byte)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(byte obj) { return m_value == obj; }
        public int CompareTo(byte value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 1, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 1, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 1, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Int16 : IComparable, IEquatable<short>, IComparable<short>, IFormattable
    {
        internal short m_value;

        public const short MinValue = -32768;
        public const short MaxValue = 32767;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return (int)(ushort)m_value | ((int)m_value << 16);
        }

        public override bool Equals(object obj)
        {
            if (!(obj is short))
                return false;
            return (short)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is short))
                throw new ArgumentException("Object must be of type Int16.");
            short v = (short)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(short obj) { return m_value == obj; }
        public int CompareTo(short value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 2, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 2, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 2, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct UInt16 : IComparable, IEquatable<ushort>, IComparable<ushort>, IFormattable
    {
        internal ushort m_value;

        public const ushort MinValue = 0;
        public const ushort MaxValue = 65535;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return m_value;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is ushort))
                return false;
            return (ushort)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is ushort))
                throw new ArgumentException("Object must be of type UInt16.");
            ushort v = (ushort)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(ushort obj) { return m_value == obj; }
        public int CompareTo(ushort value) { return m_value - value; }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 2, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 2, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 2, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Int32 : IComparable, IEquatable<int>, IComparable<int>, IFormattable
    {
        internal int m_value;

        public const int MinValue = -2147483648;
        public const int MaxValue = 2147483647;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return m_value;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is int))
                return false;
            return (int)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is int))
                throw new ArgumentException("Object must be of type Int32.");
            int v = (int)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(int obj) { return m_value == obj; }
        public int CompareTo(int value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 4, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 4, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 4, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct UInt32 : IComparable, IEquatable<uint>, IComparable<uint>, IFormattable
    {
        internal uint m_value;

        public const uint MinValue = 0;
        public const uint MaxValue = 4294967295;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return (int)m_value;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is uint))
                return false;
            return (uint)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is uint))
                throw new ArgumentException("Object must be of type UInt32.");
            uint v = (uint)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(uint obj) { return m_value == obj; }
        public int CompareTo(uint value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 4, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 4, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 4, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Int64 : IComparable, IEquatable<long>, IComparable<long>, IFormattable
    {
        internal long m_value;

        public const long MinValue = -9223372036854775807 - 1;
        public const long MaxValue = 9223372036854775807;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return (int)m_value ^ (int)(m_value >> 32);
        }

        public override bool Equals(object obj)
        {
            if (!(obj is long))
                return false;
            return (long)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is long))
                throw new ArgumentException("Object must be of type Int64.");
            long v = (long)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(long obj) { return m_value == obj; }
        public int CompareTo(long value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatInt64(m_value, 8, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 8, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatInt64(m_value, 8, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct UInt64 : IComparable, IEquatable<ulong>, IComparable<ulong>, IFormattable
    {
        internal ulong m_value;

        public const ulong MinValue = 0;
        public const ulong MaxValue = 18446744073709551615;

        public override string ToString()
        {
            return NumberFormatter.FormatPlain(m_value);
        }

        public override int GetHashCode()
        {
            return (int)m_value ^ (int)(m_value >> 32);
        }

        public override bool Equals(object obj)
        {
            if (!(obj is ulong))
                return false;
            return (ulong)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is ulong))
                throw new ArgumentException("Object must be of type UInt64.");
            ulong v = (ulong)value;
            return m_value < v ? -1 : (m_value > v ? 1 : 0);
        }

        public bool Equals(ulong obj) { return m_value == obj; }
        public int CompareTo(ulong value) { return m_value < value ? -1 : (m_value > value ? 1 : 0); }
        public string ToString(string format) { return NumberFormatter.FormatUInt64(m_value, 8, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 8, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatUInt64(m_value, 8, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Boolean : IComparable, IEquatable<bool>, IComparable<bool>
    {
        internal bool m_value;

        public static readonly string TrueString = "True";
        public static readonly string FalseString = "False";

        public override string ToString()
        {
            return m_value ? "True" : "False";
        }

        public override int GetHashCode()
        {
            return m_value ? 1 : 0;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is bool))
                return false;
            return (bool)obj == m_value;
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is bool))
                throw new ArgumentException("Object must be of type Boolean.");
            bool v = (bool)value;
            return m_value == v ? 0 : (m_value ? 1 : -1);
        }

        public bool Equals(bool obj) { return m_value == obj; }
        public int CompareTo(bool value) { return m_value == value ? 0 : (m_value ? 1 : -1); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Single : IComparable, IEquatable<float>, IComparable<float>, IFormattable
    {
        internal float m_value;

        public const float MinValue = -3.40282347E+38f;
        public const float MaxValue = 3.40282347E+38f;
        public const float Epsilon = 1.401298E-45f;
        public const float NaN = (float)0.0 / (float)0.0;
        public const float PositiveInfinity = (float)1.0 / (float)0.0;
        public const float NegativeInfinity = (float)-1.0 / (float)0.0;

        public static bool IsNaN(float f)
        {
            return !(f >= 0) && !(f < 0);
        }

        public override string ToString()
        {
            return NumberFormatter.FormatSingle(m_value, null, null);
        }

        public override unsafe int GetHashCode()
        {
            float f = m_value;
            return *(int*)&f;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is float))
                return false;
            float v = (float)obj;
            return v == m_value || (IsNaN(v) && IsNaN(m_value));
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is float))
                throw new ArgumentException("Object must be of type Single.");
            float v = (float)value;
            if (m_value < v)
                return -1;
            if (m_value > v)
                return 1;
            if (m_value == v)
                return 0;
            return IsNaN(m_value) ? (IsNaN(v) ? 0 : -1) : 1;
        }

        public bool Equals(float obj) { return m_value == obj || (IsNaN(m_value) && IsNaN(obj)); }
        public int CompareTo(float value) { return ((double)m_value).CompareTo((double)value); }
        public string ToString(string format) { return NumberFormatter.FormatSingle(m_value, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatSingle(m_value, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatSingle(m_value, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial struct Double : IComparable, IEquatable<double>, IComparable<double>, IFormattable
    {
        internal double m_value;

        public const double MinValue = -1.7976931348623157E+308;
        public const double MaxValue = 1.7976931348623157E+308;
        public const double Epsilon = 4.9406564584124654E-324;
        public const double NaN = 0.0 / 0.0;
        public const double PositiveInfinity = 1.0 / 0.0;
        public const double NegativeInfinity = -1.0 / 0.0;

        public static bool IsNaN(double d)
        {
            return !(d >= 0) && !(d < 0);
        }

        public override string ToString()
        {
            return NumberFormatter.FormatDouble(m_value, null, null);
        }

        public override unsafe int GetHashCode()
        {
            double d = m_value;
            long bits = *(long*)&d;
            return (int)bits ^ (int)(bits >> 32);
        }

        public override bool Equals(object obj)
        {
            if (!(obj is double))
                return false;
            double v = (double)obj;
            return v == m_value || (IsNaN(v) && IsNaN(m_value));
        }

        public int CompareTo(object value)
        {
            if (value == null)
                return 1;
            if (!(value is double))
                throw new ArgumentException("Object must be of type Double.");
            double v = (double)value;
            if (m_value < v)
                return -1;
            if (m_value > v)
                return 1;
            if (m_value == v)
                return 0;
            return IsNaN(m_value) ? (IsNaN(v) ? 0 : -1) : 1;
        }

        public static bool IsInfinity(double d) { return d == PositiveInfinity || d == NegativeInfinity; }
        public bool Equals(double obj) { return m_value == obj || (IsNaN(m_value) && IsNaN(obj)); }
        public int CompareTo(double value)
        {
            if (m_value < value)
                return -1;
            if (m_value > value)
                return 1;
            if (m_value == value)
                return 0;
            return IsNaN(m_value) ? (IsNaN(value) ? 0 : -1) : 1;
        }
        public string ToString(string format) { return NumberFormatter.FormatDouble(m_value, format, null); }
        public string ToString(IFormatProvider provider) { return NumberFormatter.FormatDouble(m_value, null, provider); }
        public string ToString(string format, IFormatProvider provider) { return NumberFormatter.FormatDouble(m_value, format, provider); }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public unsafe partial struct IntPtr
    {
        private void* m_value;

        public static readonly IntPtr Zero;

        public IntPtr(int value)
        {
            m_value = (void*)value;
        }

        public IntPtr(long value)
        {
            m_value = (void*)value;
        }

        public IntPtr(void* value)
        {
            m_value = value;
        }

        public static int Size
        {
            get { return sizeof(void*); }
        }

        public int ToInt32()
        {
            return (int)m_value;
        }

        public long ToInt64()
        {
            return (long)m_value;
        }

        public void* ToPointer()
        {
            return m_value;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is IntPtr))
                return false;
            return ((IntPtr)obj).m_value == m_value;
        }

        public override int GetHashCode()
        {
            return (int)m_value;
        }

        public override string ToString()
        {
            return NumberFormatter.FormatInt64((long)m_value, 8, null, null);
        }

        public static bool operator ==(IntPtr value1, IntPtr value2)
        {
            return value1.m_value == value2.m_value;
        }

        public static bool operator !=(IntPtr value1, IntPtr value2)
        {
            return value1.m_value != value2.m_value;
        }

        public static explicit operator IntPtr(int value)
        {
            return new IntPtr(value);
        }

        public static explicit operator IntPtr(long value)
        {
            return new IntPtr(value);
        }

        public static explicit operator IntPtr(void* value)
        {
            return new IntPtr(value);
        }

        public static explicit operator int(IntPtr value)
        {
            return (int)value.m_value;
        }

        public static explicit operator long(IntPtr value)
        {
            return (long)value.m_value;
        }

        public static explicit operator void*(IntPtr value)
        {
            return value.m_value;
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct UIntPtr
    {
        private void* m_value;

        public static readonly UIntPtr Zero;

        public UIntPtr(uint value)
        {
            m_value = (void*)value;
        }

        public UIntPtr(ulong value)
        {
            m_value = (void*)value;
        }

        public UIntPtr(void* value)
        {
            m_value = value;
        }

        public static int Size
        {
            get { return sizeof(void*); }
        }

        public uint ToUInt32()
        {
            return (uint)m_value;
        }

        public ulong ToUInt64()
        {
            return (ulong)m_value;
        }

        public void* ToPointer()
        {
            return m_value;
        }

        public override bool Equals(object obj)
        {
            if (!(obj is UIntPtr))
                return false;
            return ((UIntPtr)obj).m_value == m_value;
        }

        public override int GetHashCode()
        {
            return (int)m_value;
        }

        public override string ToString()
        {
            return NumberFormatter.FormatUInt64((ulong)m_value, 8, null, null);
        }

        public static bool operator ==(UIntPtr value1, UIntPtr value2)
        {
            return value1.m_value == value2.m_value;
        }

        public static bool operator !=(UIntPtr value1, UIntPtr value2)
        {
            return value1.m_value != value2.m_value;
        }

        public static explicit operator UIntPtr(uint value)
        {
            return new UIntPtr(value);
        }

        public static explicit operator UIntPtr(ulong value)
        {
            return new UIntPtr(value);
        }

        public static explicit operator uint(UIntPtr value)
        {
            return (uint)value.m_value;
        }

        public static explicit operator ulong(UIntPtr value)
        {
            return (ulong)value.m_value;
        }
    }
}
