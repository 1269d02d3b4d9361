// The vector library ("Orva.Simd"): 16-byte vectors whose methods have plain IL bodies. With the
// simd optimisation the JIT replaces the calls it recognises by SSE instructions; the bodies
// here define the results both ways must give.
namespace Orva.Simd
{
    public static class SimdRuntime
    {
        // The bodies run only when nothing is accelerated.
        public static int AccelMode { get { return 0; } }
    }

    public struct Vector4f
    {
        float x, y, z, w;
        public Vector4f(float x, float y, float z, float w) { this.x = x; this.y = y; this.z = z; this.w = w; }
        public Vector4f(float v) { x = y = z = w = v; }
        public float X { get { return x; } set { x = value; } }
        public float Y { get { return y; } set { y = value; } }
        public float Z { get { return z; } set { z = value; } }
        public float W { get { return w; } set { w = value; } }
        public static Vector4f operator +(Vector4f a, Vector4f b) { return new Vector4f(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
        public static Vector4f operator -(Vector4f a, Vector4f b) { return new Vector4f(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
        public static Vector4f operator *(Vector4f a, Vector4f b) { return new Vector4f(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }
        public static Vector4f operator *(Vector4f a, float s) { return new Vector4f(a.x * s, a.y * s, a.z * s, a.w * s); }
        public static bool operator ==(Vector4f a, Vector4f b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
        public static bool operator !=(Vector4f a, Vector4f b) { return !(a == b); }
        public static Vector4f Max(Vector4f a, Vector4f b)
        {
            return new Vector4f(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z, a.w > b.w ? a.w : b.w);
        }
        float Lane(int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
        public static Vector4f Shuffle(Vector4f v, int control)
        {
            return new Vector4f(v.Lane(control & 3), v.Lane((control >> 2) & 3), v.Lane((control >> 4) & 3), v.Lane((control >> 6) & 3));
        }
        public override bool Equals(object o) { return o is Vector4f && (Vector4f)o == this; }
        public override int GetHashCode() { return (int)x; }
    }

    public struct Vector4i
    {
        int x, y, z, w;
        public Vector4i(int x, int y, int z, int w) { this.x = x; this.y = y; this.z = z; this.w = w; }
        public int X { get { return x; } }
        public int Y { get { return y; } }
        public int Z { get { return z; } }
        public int W { get { return w; } }
        public static Vector4i operator +(Vector4i a, Vector4i b) { return new Vector4i(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
        public static Vector4i operator <<(Vector4i a, int n) { return new Vector4i(a.x << n, a.y << n, a.z << n, a.w << n); }
        public static Vector4i operator >>(Vector4i a, int n) { return new Vector4i(a.x >> n, a.y >> n, a.z >> n, a.w >> n); }
        public static bool operator ==(Vector4i a, Vector4i b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
        public static bool operator !=(Vector4i a, Vector4i b) { return !(a == b); }
        public static Vector4i Max(Vector4i a, Vector4i b)
        {
            return new Vector4i(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z, a.w > b.w ? a.w : b.w);
        }
        public override bool Equals(object o) { return o is Vector4i && (Vector4i)o == this; }
        public override int GetHashCode() { return x; }
    }

    public struct Vector4ui
    {
        uint x, y, z, w;
        public Vector4ui(uint x, uint y, uint z, uint w) { this.x = x; this.y = y; this.z = z; this.w = w; }
        public uint X { get { return x; } }
        public uint W { get { return w; } }
        public static Vector4ui operator >>(Vector4ui a, int n) { return new Vector4ui(a.x >> n, a.y >> n, a.z >> n, a.w >> n); }
    }

    public struct Vector2d
    {
        double x, y;
        public Vector2d(double x, double y) { this.x = x; this.y = y; }
        public double X { get { return x; } }
        public double Y { get { return y; } }
        public static Vector2d operator +(Vector2d a, Vector2d b) { return new Vector2d(a.x + b.x, a.y + b.y); }
    }

    public struct Vector2l
    {
        long x, y;
        public Vector2l(long x, long y) { this.x = x; this.y = y; }
        public long X { get { return x; } }
        public long Y { get { return y; } }
        public static Vector2l operator *(Vector2l a, Vector2l b) { return new Vector2l(a.x * b.x, a.y * b.y); }
        public static Vector2l operator ^(Vector2l a, Vector2l b) { return new Vector2l(a.x ^ b.x, a.y ^ b.y); }
    }

    public struct Vector2ul
    {
        ulong x, y;
        public Vector2ul(ulong x, ulong y) { this.x = x; this.y = y; }
        public ulong X { get { return x; } }
        public ulong Y { get { return y; } }
        public static Vector2ul operator ^(Vector2ul a, Vector2ul b) { return new Vector2ul(a.x ^ b.x, a.y ^ b.y); }
        public static Vector2ul operator *(Vector2ul a, Vector2ul b) { return new Vector2ul(a.x * b.x, a.y * b.y); }
    }

    public struct Vector8s
    {
        short v0, v1, v2, v3, v4, v5, v6, v7;
        public Vector8s(short v0, short v1, short v2, short v3, short v4, short v5, short v6, short v7)
        {
            this.v0 = v0; this.v1 = v1; this.v2 = v2; this.v3 = v3; this.v4 = v4; this.v5 = v5; this.v6 = v6; this.v7 = v7;
        }
        public short V0 { get { return v0; } }
        public short V5 { get { return v5; } }
        public short V7 { get { return v7; } }
        static short Sat(int v) { return (short)(v > short.MaxValue ? short.MaxValue : v < short.MinValue ? short.MinValue : v); }
        public static Vector8s SubtractWithSaturation(Vector8s a, Vector8s b)
        {
            return new Vector8s(Sat(a.v0 - b.v0), Sat(a.v1 - b.v1), Sat(a.v2 - b.v2), Sat(a.v3 - b.v3),
                                Sat(a.v4 - b.v4), Sat(a.v5 - b.v5), Sat(a.v6 - b.v6), Sat(a.v7 - b.v7));
        }
    }

    public struct Vector8us
    {
        ushort v0, v1, v2, v3, v4, v5, v6, v7;
        public Vector8us(ushort v) { v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v; }
        public ushort V3 { get { return v3; } }
    }

    public struct Vector16b
    {
        byte v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15;
        public Vector16b(byte v) { v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = v12 = v13 = v14 = v15 = v; }
        public byte V6 { get { return v6; } set { v6 = value; } }
        public byte V7 { get { return v7; } set { v7 = value; } }
        public byte V8 { get { return v8; } }
    }

    public struct Vector16sb
    {
        sbyte v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15;
        public Vector16sb(sbyte v) { v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = v12 = v13 = v14 = v15 = v; }
        public sbyte V15 { get { return v15; } }
    }

    public static class ArrayExtensions
    {
        public static Vector4f GetVector(float[] array, int index)
        {
            return new Vector4f(array[index], array[index + 1], array[index + 2], array[index + 3]);
        }

        public static void SetVector(float[] array, Vector4f v, int index)
        {
            array[index] = v.X;
            array[index + 1] = v.Y;
            array[index + 2] = v.Z;
            array[index + 3] = v.W;
        }
    }
}
