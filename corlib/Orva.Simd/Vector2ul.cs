// One 16-byte vector of 2 ulong lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector2ul
    {
        ulong x, y;

        public Vector2ul(ulong x, ulong y)
        {
            this.x = x;
            this.y = y;
        }

        public Vector2ul(ulong value)
        {
            x = y = value;
        }

        public ulong X { get { return x; } set { x = value; } }
        public ulong Y { get { return y; } set { y = value; } }

        public static Vector2ul operator +(Vector2ul a, Vector2ul b)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] + pb[i]);
            return r;
        }

        public static Vector2ul operator -(Vector2ul a, Vector2ul b)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] - pb[i]);
            return r;
        }

        public static Vector2ul operator *(Vector2ul a, Vector2ul b)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] * pb[i]);
            return r;
        }

        public static Vector2ul operator &(Vector2ul a, Vector2ul b)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] & pb[i]);
            return r;
        }

        public static Vector2ul operator |(Vector2ul a, Vector2ul b)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] | pb[i]);
            return r;
        }

        public static Vector2ul operator ^(Vector2ul a, Vector2ul b)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] ^ pb[i]);
            return r;
        }

        public static Vector2ul operator <<(Vector2ul a, int count)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = (uint)count > 63 ? (ulong)0 : (pa[i] << count);
            return r;
        }

        public static Vector2ul operator >>(Vector2ul a, int count)
        {
            Vector2ul r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = (uint)count > 63 ? (ulong)0 : (pa[i] >> count);
            return r;
        }

        public static explicit operator Vector2ul(Vector2d v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector4f v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector2l v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector4ui v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector4i v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector8us v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector8s v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector16b v)
        {
            return *(Vector2ul*)&v;
        }

        public static explicit operator Vector2ul(Vector16sb v)
        {
            return *(Vector2ul*)&v;
        }

        public static Vector2ul LoadAligned(Vector2ul* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector2ul* res, Vector2ul val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector2ul* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector2ul* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector2ul* res)
        {
        }

        public static void PrefetchNonTemporal(Vector2ul* res)
        {
        }
    }
}
