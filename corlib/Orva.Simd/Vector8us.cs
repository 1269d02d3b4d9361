// One 16-byte vector of 8 ushort lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector8us
    {
        ushort v0, v1, v2, v3, v4, v5, v6, v7;

        public Vector8us(ushort v0, ushort v1, ushort v2, ushort v3, ushort v4, ushort v5, ushort v6, ushort v7)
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

        public Vector8us(ushort value)
        {
            v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = value;
        }

        public ushort V0 { get { return v0; } set { v0 = value; } }
        public ushort V1 { get { return v1; } set { v1 = value; } }
        public ushort V2 { get { return v2; } set { v2 = value; } }
        public ushort V3 { get { return v3; } set { v3 = value; } }
        public ushort V4 { get { return v4; } set { v4 = value; } }
        public ushort V5 { get { return v5; } set { v5 = value; } }
        public ushort V6 { get { return v6; } set { v6 = value; } }
        public ushort V7 { get { return v7; } set { v7 = value; } }

        public static Vector8us operator +(Vector8us a, Vector8us b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] + pb[i]);
            return r;
        }

        public static Vector8us operator -(Vector8us a, Vector8us b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] - pb[i]);
            return r;
        }

        public static Vector8us operator *(Vector8us a, Vector8us b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] * pb[i]);
            return r;
        }

        public static Vector8us operator &(Vector8us a, Vector8us b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] & pb[i]);
            return r;
        }

        public static Vector8us operator |(Vector8us a, Vector8us b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] | pb[i]);
            return r;
        }

        public static Vector8us operator ^(Vector8us a, Vector8us b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)(pa[i] ^ pb[i]);
            return r;
        }

        public static Vector8us operator <<(Vector8us a, int count)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a;
            for (int i = 0; i < 8; i++)
                pr[i] = (uint)count > 15 ? (ushort)0 : (ushort)(pa[i] << count);
            return r;
        }

        public static Vector8us operator >>(Vector8us a, int count)
        {
            Vector8us r; ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a;
            for (int i = 0; i < 8; i++)
                pr[i] = (uint)count > 15 ? (ushort)0 : (ushort)(pa[i] >> count);
            return r;
        }

        public static bool operator ==(Vector8us a, Vector8us b)
        {
            ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                if (!(pa[i] == pb[i]))
                    return false;
            return true;
        }

        public static bool operator !=(Vector8us a, Vector8us b)
        {
            return !(a == b);
        }

        public override bool Equals(object obj)
        {
            return obj is Vector8us && this == (Vector8us)obj;
        }

        public override int GetHashCode()
        {
            Vector8us v = this; int* p = (int*)&v;
            return p[0] ^ p[1] ^ p[2] ^ p[3];
        }

        public static explicit operator Vector8us(Vector2d v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector4f v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector2ul v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector2l v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector4ui v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector4i v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector8s v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector16b v)
        {
            return *(Vector8us*)&v;
        }

        public static explicit operator Vector8us(Vector16sb v)
        {
            return *(Vector8us*)&v;
        }

        public static Vector8us LoadAligned(Vector8us* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector8us* res, Vector8us val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector8us* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector8us* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector8us* res)
        {
        }

        public static void PrefetchNonTemporal(Vector8us* res)
        {
        }
    }
}
