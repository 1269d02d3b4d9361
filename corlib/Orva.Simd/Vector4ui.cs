// One 16-byte vector of 4 uint lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector4ui
    {
        uint x, y, z, w;

        public Vector4ui(uint x, uint y, uint z, uint w)
        {
            this.x = x;
            this.y = y;
            this.z = z;
            this.w = w;
        }

        public Vector4ui(uint value)
        {
            x = y = z = w = value;
        }

        public uint X { get { return x; } set { x = value; } }
        public uint Y { get { return y; } set { y = value; } }
        public uint Z { get { return z; } set { z = value; } }
        public uint W { get { return w; } set { w = value; } }

        public static Vector4ui operator +(Vector4ui a, Vector4ui b)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] + pb[i]);
            return r;
        }

        public static Vector4ui operator -(Vector4ui a, Vector4ui b)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] - pb[i]);
            return r;
        }

        public static Vector4ui operator *(Vector4ui a, Vector4ui b)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] * pb[i]);
            return r;
        }

        public static Vector4ui operator &(Vector4ui a, Vector4ui b)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] & pb[i]);
            return r;
        }

        public static Vector4ui operator |(Vector4ui a, Vector4ui b)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] | pb[i]);
            return r;
        }

        public static Vector4ui operator ^(Vector4ui a, Vector4ui b)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] ^ pb[i]);
            return r;
        }

        public static Vector4ui operator <<(Vector4ui a, int count)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (uint)count > 31 ? (uint)0 : (pa[i] << count);
            return r;
        }

        public static Vector4ui operator >>(Vector4ui a, int count)
        {
            Vector4ui r; uint* pr = (uint*)&r; uint* pa = (uint*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (uint)count > 31 ? (uint)0 : (pa[i] >> count);
            return r;
        }

        public static bool operator ==(Vector4ui a, Vector4ui b)
        {
            uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                if (!(pa[i] == pb[i]))
                    return false;
            return true;
        }

        public static bool operator !=(Vector4ui a, Vector4ui b)
        {
            return !(a == b);
        }

        public override bool Equals(object obj)
        {
            return obj is Vector4ui && this == (Vector4ui)obj;
        }

        public override int GetHashCode()
        {
            Vector4ui v = this; int* p = (int*)&v;
            return p[0] ^ p[1] ^ p[2] ^ p[3];
        }

        public static explicit operator Vector4ui(Vector2d v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector4f v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector2ul v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector2l v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector4i v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector8us v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector8s v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector16b v)
        {
            return *(Vector4ui*)&v;
        }

        public static explicit operator Vector4ui(Vector16sb v)
        {
            return *(Vector4ui*)&v;
        }

        public static Vector4ui LoadAligned(Vector4ui* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector4ui* res, Vector4ui val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector4ui* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector4ui* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector4ui* res)
        {
        }

        public static void PrefetchNonTemporal(Vector4ui* res)
        {
        }
    }
}
