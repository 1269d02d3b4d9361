// One 16-byte vector of 2 double lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector2d
    {
        double x, y;

        public Vector2d(double x, double y)
        {
            this.x = x;
            this.y = y;
        }

        public Vector2d(double value)
        {
            x = y = value;
        }

        public double X { get { return x; } set { x = value; } }
        public double Y { get { return y; } set { y = value; } }

        public static Vector2d operator +(Vector2d a, Vector2d b)
        {
            Vector2d r; double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] + pb[i]);
            return r;
        }

        public static Vector2d operator -(Vector2d a, Vector2d b)
        {
            Vector2d r; double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] - pb[i]);
            return r;
        }

        public static Vector2d operator *(Vector2d a, Vector2d b)
        {
            Vector2d r; double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] * pb[i]);
            return r;
        }

        public static Vector2d operator /(Vector2d a, Vector2d b)
        {
            Vector2d r; double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] / pb[i]);
            return r;
        }

        public static Vector2d operator *(Vector2d a, double b)
        {
            Vector2d r; double* pr = (double*)&r; double* pa = (double*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] * b;
            return r;
        }

        public static Vector2d operator &(Vector2d a, Vector2d b)
        {
            Vector2d r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] & pb[i];
            return r;
        }

        public static Vector2d operator |(Vector2d a, Vector2d b)
        {
            Vector2d r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] | pb[i];
            return r;
        }

        public static Vector2d operator ^(Vector2d a, Vector2d b)
        {
            Vector2d r; ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] ^ pb[i];
            return r;
        }

        public static explicit operator Vector2d(Vector4f v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector2ul v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector2l v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector4ui v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector4i v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector8us v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector8s v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector16b v)
        {
            return *(Vector2d*)&v;
        }

        public static explicit operator Vector2d(Vector16sb v)
        {
            return *(Vector2d*)&v;
        }

        public static Vector2d LoadAligned(Vector2d* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector2d* res, Vector2d val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector2d* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector2d* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector2d* res)
        {
        }

        public static void PrefetchNonTemporal(Vector2d* res)
        {
        }
    }
}
