// One 16-byte vector of 8 short lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector8s
    {
        short v0, v1, v2, v3, v4, v5, v6, v7;

        public Vector8s(short v0, short v1, short v2, short v3, short v4, short v5, short v6, short v7)
        {
            this.v0 = v0;
            this.v1 = v1;
            this.v2 = v2;
            this.v3 = v3;
            this.v4 = v4;
            this.v5 = v5;
            this.v6 = v6;
            this.v7 = v7;
        }

        public Vector8s(short value)
        {
            v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = value;
        }

        public short V0 { get { return v0; } set { v0 = value; } }
        public short V1 { get { return v1; } set { v1 = value; } }
        public short V2 { get { return v2; } set { v2 = value; } }
        public short V3 { get { return v3; } set { v3 = value; } }
        public short V4 { get { return v4; } set { v4 = value; } }
        public short V5 { get { return v5; } set { v5 = value; } }
        public short V6 { get { return v6; } set { v6 = value; } }
        public short V7 { get { return v7; } set { v7 = value; } }

        public static Vector8s operator +(Vector8s a, Vector8s b)
        {
            Vector8s r; short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)(pa[i] + pb[i]);
            return r;
        }

        public static Vector8s operator -(Vector8s a, Vector8s b)
        {
            Vector8s r; short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)(pa[i] - pb[i]);
            return r;
        }

        public static Vector8s operator *(Vector8s a, Vector8s b)
        {
            Vector8s r; short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)(pa[i] * pb[i]);
            return r;
        }

        public static Vector8s operator &(Vector8s a, Vector8s b)
        {
            Vector8s r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] & pb[i]);
            return r;
        }

        public static Vector8s operator |(Vector8s a, Vector8s b)
        {
            Vector8s r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] | pb[i]);
            return r;
        }

        public static Vector8s operator ^(Vector8s a, Vector8s b)
        {
            Vector8s r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] ^ pb[i]);
            return r;
        }

        public static Vector8s operator <<(Vector8s a, int count)
        {
            Vector8s r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a;
            for (int i = 0; i < 8; i++)
                pr[i] = (uint)count > 15 ? (ushort)0 : (ushort)(pa[i] << count);
            return r;
        }

        public static Vector8s operator >>(Vector8s a, int count)
        {
            Vector8s r; short* pr = (short*)&r; short* pa = (short*)&a;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)(pa[i] >> ((uint)count > 15 ? 15 : count));
            return r;
        }

        public static bool operator ==(Vector8s a, Vector8s b)
        {
            short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                if (!(pa[i] == pb[i]))
                    return false;
            return true;
        }

        public static bool operator !=(Vector8s a, Vector8s b)
        {
            return !(a == b);
        }

        public override bool Equals(object obj)
        {
            return obj is Vector8s && this == (Vector8s)obj;
        }

        public override int GetHashCode()
        {
            Vector8s v = this; int* p = (int*)&v;
            return p[0] ^ p[1] ^ p[2] ^ p[3];
        }

        public static explicit operator Vector8s(Vector2d v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector4f v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector2ul v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector2l v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector4ui v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector4i v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector8us v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector16b v)
        {
            return *(Vector8s*)&v;
        }

        public static explicit operator Vector8s(Vector16sb v)
        {
            return *(Vector8s*)&v;
        }

        public static Vector8s LoadAligned(Vector8s* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector8s* res, Vector8s val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector8s* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector8s* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector8s* res)
        {
        }

        public static void PrefetchNonTemporal(Vector8s* res)
        {
        }
    }
}
