// One 16-byte vector of 2 long lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector2l
    {
        long x, y;

        public Vector2l(long x, long y)
        {
            this.x = x;
            this.y = y;
        }

        public Vector2l(long value)
        {
            x = y = value;
        }

        public long X { get { return x; } set { x = value; } }
        public long Y { get { return y; } set { y = value; } }

        public static Vector2l operator +(Vector2l a, Vector2l b)
        {
            Vector2l r; long* pr = (long*)&r; long* pa = (long*)&a; long* pb = (long*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] + pb[i]);
            return r;
        }

        public static Vector2l operator -(Vector2l a, Vector2l b)
        {
            Vector2l r; long* pr = (long*)&r; long* pa = (long*)&a; long* pb = (long*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] - pb[i]);
            return r;
        }

        public static Vector2l operator *(Vector2l a, Vector2l b)
        {
            Vector2l r; long* pr = (long*)&r; long* pa = (long*)&a; long* pb = (long*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] * pb[i]);
            return r;
        }

        public static Vector2l operator &(Vector2l a, Vector2l b)
        {
            Vector2l r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] & pb[i]);
            return r;
        }

        public static Vector2l operator |(Vector2l a, Vector2l b)
        {
            Vector2l r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] | pb[i]);
            return r;
        }

        public static Vector2l operator ^(Vector2l a, Vector2l b)
        {
            Vector2l r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] ^ pb[i]);
            return r;
        }

        public static Vector2l operator <<(Vector2l a, int count)
        {
            Vector2l r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = (uint)count > 63 ? (ulong)0 : (pa[i] << count);
            return r;
        }

        public static explicit operator Vector2l(Vector2d v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector4f v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector2ul v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector4ui v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector4i v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector8us v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector8s v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector16b v)
        {
            return *(Vector2l*)&v;
        }

        public static explicit operator Vector2l(Vector16sb v)
        {
            return *(Vector2l*)&v;
        }

        public static Vector2l LoadAligned(Vector2l* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector2l* res, Vector2l val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector2l* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector2l* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector2l* res)
        {
        }

        public static void PrefetchNonTemporal(Vector2l* res)
        {
        }
    }
}
