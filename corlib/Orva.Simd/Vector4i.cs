// One 16-byte vector of 4 int lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector4i
    {
        int x, y, z, w;

        public Vector4i(int x, int y, int z, int w)
        {
            this.x = x;
            this.y = y;
            this.z = z;
            this.w = w;
        }

        public Vector4i(int value)
        {
            x = y = z = w = value;
        }

        public int X { get { return x; } set { x = value; } }
        public int Y { get { return y; } set { y = value; } }
        public int Z { get { return z; } set { z = value; } }
        public int W { get { return w; } set { w = value; } }

        public static Vector4i operator +(Vector4i a, Vector4i b)
        {
            Vector4i r; int* pr = (int*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] + pb[i]);
            return r;
        }

        public static Vector4i operator -(Vector4i a, Vector4i b)
        {
            Vector4i r; int* pr = (int*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] - pb[i]);
            return r;
        }

        public static Vector4i operator *(Vector4i a, Vector4i b)
        {
            Vector4i r; int* pr = (int*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] * pb[i]);
            return r;
        }

        public static Vector4i operator &(Vector4i a, Vector4i b)
        {
            Vector4i r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] & pb[i]);
            return r;
        }

        public static Vector4i operator |(Vector4i a, Vector4i b)
        {
            Vector4i r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] | pb[i]);
            return r;
        }

        public static Vector4i operator ^(Vector4i a, Vector4i b)
        {
            Vector4i r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] ^ pb[i]);
            return r;
        }

        public static Vector4i operator <<(Vector4i a, int count)
        {
            Vector4i r; uint* pr = (uint*)&r; uint* pa = (uint*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (uint)count > 31 ? (uint)0 : (pa[i] << count);
            return r;
        }

        public static Vector4i operator >>(Vector4i a, int count)
        {
            Vector4i r; int* pr = (int*)&r; int* pa = (int*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (int)(pa[i] >> ((uint)count > 31 ? 31 : count));
            return r;
        }

        public static bool operator ==(Vector4i a, Vector4i b)
        {
            int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++)
                if (!(pa[i] == pb[i]))
                    return false;
            return true;
        }

        public static bool operator !=(Vector4i a, Vector4i b)
        {
            return !(a == b);
        }

        public override bool Equals(object obj)
        {
            return obj is Vector4i && this == (Vector4i)obj;
        }

        public override int GetHashCode()
        {
            Vector4i v = this; int* p = (int*)&v;
            return p[0] ^ p[1] ^ p[2] ^ p[3];
        }

        public static explicit operator Vector4i(Vector2d v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector4f v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector2ul v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector2l v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector4ui v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector8us v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector8s v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector16b v)
        {
            return *(Vector4i*)&v;
        }

        public static explicit operator Vector4i(Vector16sb v)
        {
            return *(Vector4i*)&v;
        }

        public static Vector4i LoadAligned(Vector4i* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector4i* res, Vector4i val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector4i* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector4i* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector4i* res)
        {
        }

        public static void PrefetchNonTemporal(Vector4i* res)
        {
        }
    }
}
