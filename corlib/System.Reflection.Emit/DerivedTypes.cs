using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // Array, by-reference and pointer types over a type under construction. The runtime makes
    // their runtime type at once (the element's class exists from the builder's set-up), so the
    // Type queries that the runtime answers work on them too.
    [StructLayout(LayoutKind.Sequential)]
    internal abstract class DerivedType : Type
    {
        internal Type elementType;

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void create_unmanaged_type(Type type);

        internal DerivedType(Type elementType)
        {
            this.elementType = elementType;
        }

        internal abstract string Suffix();

        public override string Name
        {
            get { return elementType.Name + Suffix(); }
        }

        public override string Namespace
        {
            get { return elementType.Namespace; }
        }

        public override string FullName
        {
            get {
                string n = elementType.FullName;
                return n == null ? null : n + Suffix();
            }
        }

        public override Assembly Assembly
        {
            get { return elementType.Assembly; }
        }

        public override Module Module
        {
            get { return elementType.Module; }
        }

        public override Type GetElementType()
        {
            return elementType;
        }

        protected override TypeAttributes GetAttributeFlagsImpl()
        {
            return elementType.Attributes;
        }

        public override Type[] GetInterfaces()
        {
            throw new NotSupportedException("The invoked member is not supported on a type under construction.");
        }

        public override Type MakeArrayType()
        {
            return new ArrayType(this, 0);
        }

        public override Type MakeArrayType(int rank)
        {
            if (rank < 1)
                throw new IndexOutOfRangeException();
            return new ArrayType(this, rank);
        }

        public override Type MakeByRefType()
        {
            return new ByRefType(this);
        }

        public override Type MakePointerType()
        {
            return new PointerType(this);
        }

        public override bool Equals(object o)
        {
            DerivedType d = o as DerivedType;
            return d != null && d.GetType() == GetType() && d.Suffix() == Suffix() && d.elementType.Equals(elementType);
        }

        public override int GetHashCode()
        {
            return elementType.GetHashCode() ^ Suffix().GetHashCode();
        }

        public override string ToString()
        {
            return elementType.ToString() + Suffix();
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal sealed class ArrayType : DerivedType
    {
        // 0 for a one-dimensional zero-based array, else the rank of a general array.
        internal int rank;

        internal ArrayType(Type elementType, int rank) : base(elementType)
        {
            this.rank = rank;
            create_unmanaged_type(this);
        }

        internal override string Suffix()
        {
            if (rank == 0)
                return "[]";
            if (rank == 1)
                return "[*]";
            return "[" + new string(',', rank - 1) + "]";
        }

        public override Type BaseType
        {
            get { return typeof(Array); }
        }

        public override int GetArrayRank()
        {
            return rank == 0 ? 1 : rank;
        }

        protected override TypeAttributes GetAttributeFlagsImpl()
        {
            return TypeAttributes.Public | TypeAttributes.Sealed | TypeAttributes.Serializable;
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal sealed class ByRefType : DerivedType
    {
        internal ByRefType(Type elementType) : base(elementType)
        {
            create_unmanaged_type(this);
        }

        internal override string Suffix()
        {
            return "&";
        }

        public override Type BaseType
        {
            get { return null; }
        }

        protected override bool IsByRefImpl()
        {
            return true;
        }

        public override Type MakeByRefType()
        {
            throw new ArgumentException("Cannot create a by-reference type of a by-reference type.");
        }

        public override Type MakeArrayType()
        {
            throw new ArgumentException("Cannot create an array of a by-reference type.");
        }

        public override Type MakeArrayType(int rank)
        {
            throw new ArgumentException("Cannot create an array of a by-reference type.");
        }

        public override Type MakePointerType()
        {
            throw new ArgumentException("Cannot create a pointer to a by-reference type.");
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal sealed class PointerType : DerivedType
    {
        internal PointerType(Type elementType) : base(elementType)
        {
            create_unmanaged_type(this);
        }

        internal override string Suffix()
        {
            return "*";
        }

        public override Type BaseType
        {
            get { return null; }
        }

        protected override bool IsPointerImpl()
        {
            return true;
        }
    }
}
