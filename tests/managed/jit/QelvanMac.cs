// The second binding assembly's word-sized numbers ("Qelvan.Mac"), with every operator, the
// conversions and constructors the JIT replaces, and members it leaves as calls (increment,
// decrement, conversions to other types, ToString). The bodies compute with the wrapped int,
// uint or float, so a program gets the same answers from the bodies as from the JIT's
// instructions. Constructors taking 64-bit values chain to the 32-bit one, whose address
// operand is then the constructor's own this, not a local.
namespace System
{
    public struct nint
    {
        int v;
        public nint(int v) { this.v = v; }
        public nint(long v) : this((int)v) { }
        public static implicit operator nint(int v) { return new nint(v); }
        public static explicit operator nint(long v) { return new nint(v); }
        public static explicit operator nint(nuint v) { return new nint((int)(uint)v); }
        public static implicit operator long(nint n) { return n.v; }
        public static explicit operator int(nint n) { return n.v; }
        public static explicit operator uint(nint n) { return (uint)n.v; }
        public static explicit operator ulong(nint n) { return (ulong)n.v; }
        public static explicit operator double(nint n) { return n.v; }
        public static nint operator +(nint a, nint b) { return new nint(a.v + b.v); }
        public static nint operator -(nint a, nint b) { return new nint(a.v - b.v); }
        public static nint operator *(nint a, nint b) { return new nint(a.v * b.v); }
        public static nint operator /(nint a, nint b) { return new nint(a.v / b.v); }
        public static nint operator %(nint a, nint b) { return new nint(a.v % b.v); }
        public static nint operator &(nint a, nint b) { return new nint(a.v & b.v); }
        public static nint operator |(nint a, nint b) { return new nint(a.v | b.v); }
        public static nint operator ^(nint a, nint b) { return new nint(a.v ^ b.v); }
        public static nint operator <<(nint a, int b) { return new nint(a.v << b); }
        public static nint operator >>(nint a, int b) { return new nint(a.v >> b); }
        public static nint operator +(nint a) { return a; }
        public static nint operator -(nint a) { return new nint(-a.v); }
        public static nint operator ~(nint a) { return new nint(~a.v); }
        public static nint operator ++(nint a) { return new nint(a.v + 1); }
        public static nint operator --(nint a) { return new nint(a.v - 1); }
        public static bool operator ==(nint a, nint b) { return a.v == b.v; }
        public static bool operator !=(nint a, nint b) { return a.v != b.v; }
        public static bool operator <(nint a, nint b) { return a.v < b.v; }
        public static bool operator >(nint a, nint b) { return a.v > b.v; }
        public static bool operator <=(nint a, nint b) { return a.v <= b.v; }
        public static bool operator >=(nint a, nint b) { return a.v >= b.v; }
        public override bool Equals(object o) { return o is nint && ((nint)o).v == v; }
        public override int GetHashCode() { return v; }
        public override string ToString() { return v.ToString(); }
    }

    public struct nuint
    {
        uint v;
        public nuint(uint v) { this.v = v; }
        public nuint(ulong v) : this((uint)v) { }
        public static implicit operator nuint(uint v) { return new nuint(v); }
        public static explicit operator nuint(ulong v) { return new nuint(v); }
        public static explicit operator nuint(int v) { return new nuint((uint)v); }
        public static implicit operator ulong(nuint n) { return n.v; }
        public static explicit operator long(nuint n) { return n.v; }
        public static explicit operator uint(nuint n) { return n.v; }
        public static nuint operator +(nuint a, nuint b) { return new nuint(a.v + b.v); }
        public static nuint operator -(nuint a, nuint b) { return new nuint(a.v - b.v); }
        public static nuint operator *(nuint a, nuint b) { return new nuint(a.v * b.v); }
        public static nuint operator /(nuint a, nuint b) { return new nuint(a.v / b.v); }
        public static nuint operator %(nuint a, nuint b) { return new nuint(a.v % b.v); }
        public static nuint operator &(nuint a, nuint b) { return new nuint(a.v & b.v); }
        public static nuint operator |(nuint a, nuint b) { return new nuint(a.v | b.v); }
        public static nuint operator ^(nuint a, nuint b) { return new nuint(a.v ^ b.v); }
        public static nuint operator <<(nuint a, int b) { return new nuint(a.v << b); }
        public static nuint operator >>(nuint a, int b) { return new nuint(a.v >> b); }
        public static nuint operator +(nuint a) { return a; }
        public static nuint operator -(nuint a) { return new nuint(0u - a.v); }
        public static nuint operator ~(nuint a) { return new nuint(~a.v); }
        public static nuint operator ++(nuint a) { return new nuint(a.v + 1); }
        public static nuint operator --(nuint a) { return new nuint(a.v - 1); }
        public static bool operator ==(nuint a, nuint b) { return a.v == b.v; }
        public static bool operator !=(nuint a, nuint b) { return a.v != b.v; }
        public static bool operator <(nuint a, nuint b) { return a.v < b.v; }
        public static bool operator >(nuint a, nuint b) { return a.v > b.v; }
        public static bool operator <=(nuint a, nuint b) { return a.v <= b.v; }
        public static bool operator >=(nuint a, nuint b) { return a.v >= b.v; }
        public override bool Equals(object o) { return o is nuint && ((nuint)o).v == v; }
        public override int GetHashCode() { return (int)v; }
        public override string ToString() { return v.ToString(); }
    }

    public struct nfloat
    {
        float v;
        public nfloat(float v) { this.v = v; }
        public nfloat(double v) : this((float)v) { }
        public static implicit operator nfloat(float v) { return new nfloat(v); }
        public static explicit operator nfloat(double v) { return new nfloat(v); }
        public static explicit operator float(nfloat n) { return n.v; }
        public static implicit operator double(nfloat n) { return n.v; }
        public static explicit operator nfloat(int v) { return new nfloat((float)v); }
        public static nfloat operator +(nfloat a, nfloat b) { return new nfloat(a.v + b.v); }
        public static nfloat operator -(nfloat a, nfloat b) { return new nfloat(a.v - b.v); }
        public static nfloat operator *(nfloat a, nfloat b) { return new nfloat(a.v * b.v); }
        public static nfloat operator /(nfloat a, nfloat b) { return new nfloat(a.v / b.v); }
        public static nfloat operator %(nfloat a, nfloat b) { return new nfloat(a.v % b.v); }
        public static nfloat operator +(nfloat a) { return a; }
        public static nfloat operator -(nfloat a) { return new nfloat(-a.v); }
        public static nfloat operator ++(nfloat a) { return new nfloat(a.v + 1); }
        public static bool operator ==(nfloat a, nfloat b) { return a.v == b.v; }
        public static bool operator !=(nfloat a, nfloat b) { return a.v != b.v; }
        public static bool operator <(nfloat a, nfloat b) { return a.v < b.v; }
        public static bool operator >(nfloat a, nfloat b) { return a.v > b.v; }
        public static bool operator <=(nfloat a, nfloat b) { return a.v <= b.v; }
        public static bool operator >=(nfloat a, nfloat b) { return a.v >= b.v; }
        public override bool Equals(object o) { return o is nfloat && ((nfloat)o).v == v; }
        public override int GetHashCode() { return (int)v; }
        public override string ToString() { return v.ToString(); }
    }
}
