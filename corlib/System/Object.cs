// The root of the type system: Object, ValueType and Void.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    // The virtual methods are declared in this order on purpose: the runtime relies on Equals,
    // Finalize, GetHashCode and ToString taking vtable slots 0 to 3.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class Object
    {
        public Object()
        {
        }

        public virtual bool Equals(object obj)
        {
            return this == obj;
        }

        ~Object()
        {
        }

        public virtual int GetHashCode()
        {
            return InternalGetHashCode(this);
        }

        public virtual string ToString()
        {
            return GetType().ToString();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern Type GetType();

        [MethodImpl(MethodImplOptions.InternalCall)]
        protected extern object MemberwiseClone();

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int InternalGetHashCode(object o);

        public static bool Equals(object objA, object objB)
        {
            if (objA == objB)
                return true;
            if (objA == null || objB == null)
                return false;
            return objA.Equals(objB);
        }

        public static bool ReferenceEquals(object objA, object objB)
        {
            return objA == objB;
        }
    }

    [Serializable]
    public abstract class ValueType
    {
        protected ValueType()
        {
        }

        // The runtime compares the fields it can and hands back the others, in pairs (this value,
        // that value), for a managed comparison.
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool InternalEquals(object o1, object o2, out object[] fields);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int InternalGetHashCode(object o, out object[] fields);

        public override bool Equals(object obj)
        {
            if (obj == null)
                return false;
            object[] fields;
            if (InternalEquals(this, obj, out fields))
                return true;
            if (fields == null)
                return false;
            for (int i = 0; i + 1 < fields.Length; i += 2) {
                object a = fields[i];
                object b = fields[i + 1];
                if (a == null) {
                    if (b != null)
                        return false;
                } else if (!a.Equals(b)) {
                    return false;
                }
            }
            return true;
        }

        public override int GetHashCode()
        {
            object[] fields;
            int hash = InternalGetHashCode(this, out fields);
            if (fields != null) {
                for (int i = 0; i < fields.Length; i++) {
                    if (fields[i] != null)
                        hash ^= fields[i].GetHashCode();
                }
            }
            return hash;
        }

        public override string ToString()
        {
            return GetType().ToString();
        }
    }

    [Serializable]
    public struct Void
    {
    }
}
