// One 16-byte vector of 4 float lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector4f
    {
        float x, y, z, w;

        public Vector4f(float x, float y, float z, float w)
        {
            this.x = x;
            this.y = y;
            this.z = z;
            this.w = w;
        }

        public Vector4f(float value)
        {
            x = y = z = w = value;
        }

        public float X { get { return x; } set { x = value; } }
        public float Y { get { return y; } set { y = value; } }
        public float Z { get { return z; } set { z = value; } }
        public float W { get { return w; } set { w = value; } }

        public static Vector4f operator +(Vector4f a, Vector4f b)
        {
            Vector4f r; float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] + pb[i]);
            return r;
        }

        public static Vector4f operator -(Vector4f a, Vector4f b)
        {
            Vector4f r; float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] - pb[i]);
            return r;
        }

        public static Vector4f operator *(Vector4f a, Vector4f b)
        {
            Vector4f r; float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] * pb[i]);
            return r;
        }

        public static Vector4f operator /(Vector4f a, Vector4f b)
        {
            Vector4f r; float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] / pb[i]);
            return r;
        }

        public static Vector4f operator *(Vector4f a, float b)
        {
            Vector4f r; float* pr = (float*)&r; float* pa = (float*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] * b;
            return r;
        }

        public static Vector4f operator &(Vector4f a, Vector4f b)
        {
            Vector4f r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] & pb[i];
            return r;
        }

        public static Vector4f operator |(Vector4f a, Vector4f b)
        {
            Vector4f r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] | pb[i];
            return r;
        }

        public static Vector4f operator ^(Vector4f a, Vector4f b)
        {
            Vector4f r; uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] ^ pb[i];
            return r;
        }

        public static bool operator ==(Vector4f a, Vector4f b)
        {
            float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                if (!(pa[i] == pb[i]))
                    return false;
            return true;
        }

        public static bool operator !=(Vector4f a, Vector4f b)
        {
            return !(a == b);
        }

        public override bool Equals(object obj)
        {
            return obj is Vector4f && this == (Vector4f)obj;
        }

        public override int GetHashCode()
        {
            Vector4f v = this; int* p = (int*)&v;
            return p[0] ^ p[1] ^ p[2] ^ p[3];
        }

        public static explicit operator Vector4f(Vector2d v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector2ul v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector2l v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector4ui v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector4i v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector8us v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector8s v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector16b v)
        {
            return *(Vector4f*)&v;
        }

        public static explicit operator Vector4f(Vector16sb v)
        {
            return *(Vector4f*)&v;
        }

        public static Vector4f LoadAligned(Vector4f* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector4f* res, Vector4f val)
        {
            *res = val;
        }

        public static void StoreNonTemporal(Vector4f* res, Vector4f val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector4f* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector4f* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector4f* res)
        {
        }

        public static void PrefetchNonTemporal(Vector4f* res)
        {
        }
    }
}
