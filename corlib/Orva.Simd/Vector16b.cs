// One 16-byte vector of 16 byte lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector16b
    {
        byte v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15;

        public Vector16b(byte v0, byte v1, byte v2, byte v3, byte v4, byte v5, byte v6, byte v7, byte v8, byte v9, byte v10, byte v11, byte v12, byte v13, byte v14, byte v15)
        {
            this.v0 = v0;
            this.v1 = v1;
            this.v2 = v2;
            this.v3 = v3;
            this.v4 = v4;
            this.v5 = v5;
            this.v6 = v6;
            this.v7 = v7;
            this.v8 = v8;
            this.v9 = v9;
            this.v10 = v10;
            this.v11 = v11;
            this.v12 = v12;
            this.v13 = v13;
            this.v14 = v14;
            this.v15 = v15;
        }

        public Vector16b(byte value)
        {
            v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = v12 = v13 = v14 = v15 = value;
        }

        public byte V0 { get { return v0; } set { v0 = value; } }
        public byte V1 { get { return v1; } set { v1 = value; } }
        public byte V2 { get { return v2; } set { v2 = value; } }
        public byte V3 { get { return v3; } set { v3 = value; } }
        public byte V4 { get { return v4; } set { v4 = value; } }
        public byte V5 { get { return v5; } set { v5 = value; } }
        public byte V6 { get { return v6; } set { v6 = value; } }
        public byte V7 { get { return v7; } set { v7 = value; } }
        public byte V8 { get { return v8; } set { v8 = value; } }
        public byte V9 { get { return v9; } set { v9 = value; } }
        public byte V10 { get { return v10; } set { v10 = value; } }
        public byte V11 { get { return v11; } set { v11 = value; } }
        public byte V12 { get { return v12; } set { v12 = value; } }
        public byte V13 { get { return v13; } set { v13 = value; } }
        public byte V14 { get { return v14; } set { v14 = value; } }
        public byte V15 { get { return v15; } set { v15 = value; } }

        public static Vector16b operator +(Vector16b a, Vector16b b)
        {
            Vector16b r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] + pb[i]);
            return r;
        }

        public static Vector16b operator -(Vector16b a, Vector16b b)
        {
            Vector16b r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] - pb[i]);
            return r;
        }

        public static Vector16b operator &(Vector16b a, Vector16b b)
        {
            Vector16b r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] & pb[i]);
            return r;
        }

        public static Vector16b operator |(Vector16b a, Vector16b b)
        {
            Vector16b r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] | pb[i]);
            return r;
        }

        public static Vector16b operator ^(Vector16b a, Vector16b b)
        {
            Vector16b r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] ^ pb[i]);
            return r;
        }

        public static bool operator ==(Vector16b a, Vector16b b)
        {
            byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                if (!(pa[i] == pb[i]))
                    return false;
            return true;
        }

        public static bool operator !=(Vector16b a, Vector16b b)
        {
            return !(a == b);
        }

        public override bool Equals(object obj)
        {
            return obj is Vector16b && this == (Vector16b)obj;
        }

        public override int GetHashCode()
        {
            Vector16b v = this; int* p = (int*)&v;
            return p[0] ^ p[1] ^ p[2] ^ p[3];
        }

        public static explicit operator Vector16b(Vector2d v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector4f v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector2ul v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector2l v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector4ui v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector4i v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector8us v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector8s v)
        {
            return *(Vector16b*)&v;
        }

        public static explicit operator Vector16b(Vector16sb v)
        {
            return *(Vector16b*)&v;
        }

        public static Vector16b LoadAligned(Vector16b* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector16b* res, Vector16b val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector16b* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector16b* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector16b* res)
        {
        }

        public static void PrefetchNonTemporal(Vector16b* res)
        {
        }
    }
}
