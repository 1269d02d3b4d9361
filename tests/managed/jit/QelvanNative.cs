// The binding assembly's word-sized numbers ("Qelvan.iOS"): plain IL bodies that the JIT
// replaces by primitive instructions. On this 32-bit target they wrap an int, a uint and a float.
namespace System
{
    public struct nint
    {
        int v;
        public nint(int v) { this.v = v; }
        public nint(long v) { this.v = (int)v; }
        public static implicit operator nint(int v) { return new nint(v); }
        public static explicit operator nint(long v) { return new nint(v); }
        public static implicit operator long(nint n) { return n.v; }
        public static explicit operator int(nint n) { return n.v; }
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
        public static nint operator -(nint a) { return new nint(-a.v); }
        public static nint operator ~(nint a) { return new nint(~a.v); }
        public static nint operator ++(nint a) { return new nint(a.v + 1); }
        public static bool operator ==(nint a, nint b) { return a.v == b.v; }
        public static bool operator !=(nint a, nint b) { return a.v != b.v; }
        public static bool operator <(nint a, nint b) { return a.v < b.v; }
        public static bool operator >(nint a, nint b) { return a.v > b.v; }
        public static bool operator <=(nint a, nint b) { return a.v <= b.v; }
        public static bool operator >=(nint a, nint b) { return a.v >= b.v; }
        public override bool Equals(object o) { return o is nint && ((nint)o).v == v; }
        public override int GetHashCode() { return v; }
    }

    public struct nuint
    {
        uint v;
        public nuint(uint v) { this.v = v; }
        public nuint(ulong v) { this.v = (uint)v; }
        public static implicit operator nuint(uint v) { return new nuint(v); }
        public static explicit operator nuint(ulong v) { return new nuint(v); }
        public static implicit operator ulong(nuint n) { return n.v; }
        public static nuint operator /(nuint a, nuint b) { return new nuint(a.v / b.v); }
        public static nuint operator %(nuint a, nuint b) { return new nuint(a.v % b.v); }
        public static nuint operator >>(nuint a, int b) { return new nuint(a.v >> b); }
        public static bool operator <(nuint a, nuint b) { return a.v < b.v; }
        public static bool operator >(nuint a, nuint b) { return a.v > b.v; }
        public static bool operator ==(nuint a, nuint b) { return a.v == b.v; }
        public static bool operator !=(nuint a, nuint b) { return a.v != b.v; }
        public override bool Equals(object o) { return o is nuint && ((nuint)o).v == v; }
        public override int GetHashCode() { return (int)v; }
    }

    public struct nfloat
    {
        float v;
        public nfloat(float v) { this.v = v; }
        public nfloat(double v) { this.v = (float)v; }
        public static implicit operator nfloat(float v) { return new nfloat(v); }
        public static explicit operator nfloat(double v) { return new nfloat(v); }
        public static implicit operator double(nfloat n) { return n.v; }
        public static nfloat operator +(nfloat a, nfloat b) { return new nfloat(a.v + b.v); }
        public static nfloat operator *(nfloat a, nfloat b) { return new nfloat(a.v * b.v); }
        public static nfloat operator -(nfloat a) { return new nfloat(-a.v); }
        public static bool operator <(nfloat a, nfloat b) { return a.v < b.v; }
        public static bool operator >(nfloat a, nfloat b) { return a.v > b.v; }
        public static bool operator ==(nfloat a, nfloat b) { return a.v == b.v; }
        public static bool operator !=(nfloat a, nfloat b) { return a.v != b.v; }
        public override bool Equals(object o) { return o is nfloat && ((nfloat)o).v == v; }
        public override int GetHashCode() { return (int)v; }
    }
}
