// One 16-byte vector of 16 sbyte lanes. The JIT replaces the calls it recognises by SSE
// instructions; the bodies here define the results both ways give.
using System.Runtime.InteropServices;

namespace Orva.Simd
{
    [StructLayout(LayoutKind.Sequential, Size = 16)]
    public unsafe struct Vector16sb
    {
        sbyte v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15;

        public Vector16sb(sbyte v0, sbyte v1, sbyte v2, sbyte v3, sbyte v4, sbyte v5, sbyte v6, sbyte v7, sbyte v8, sbyte v9, sbyte v10, sbyte v11, sbyte v12, sbyte v13, sbyte v14, sbyte v15)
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

        public Vector16sb(sbyte value)
        {
            v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = v10 = v11 = v12 = v13 = v14 = v15 = value;
        }

        public sbyte V0 { get { return v0; } set { v0 = value; } }
        public sbyte V1 { get { return v1; } set { v1 = value; } }
        public sbyte V2 { get { return v2; } set { v2 = value; } }
        public sbyte V3 { get { return v3; } set { v3 = value; } }
        public sbyte V4 { get { return v4; } set { v4 = value; } }
        public sbyte V5 { get { return v5; } set { v5 = value; } }
        public sbyte V6 { get { return v6; } set { v6 = value; } }
        public sbyte V7 { get { return v7; } set { v7 = value; } }
        public sbyte V8 { get { return v8; } set { v8 = value; } }
        public sbyte V9 { get { return v9; } set { v9 = value; } }
        public sbyte V10 { get { return v10; } set { v10 = value; } }
        public sbyte V11 { get { return v11; } set { v11 = value; } }
        public sbyte V12 { get { return v12; } set { v12 = value; } }
        public sbyte V13 { get { return v13; } set { v13 = value; } }
        public sbyte V14 { get { return v14; } set { v14 = value; } }
        public sbyte V15 { get { return v15; } set { v15 = value; } }

        public static Vector16sb operator +(Vector16sb a, Vector16sb b)
        {
            Vector16sb r; sbyte* pr = (sbyte*)&r; sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (sbyte)(pa[i] + pb[i]);
            return r;
        }

        public static Vector16sb operator -(Vector16sb a, Vector16sb b)
        {
            Vector16sb r; sbyte* pr = (sbyte*)&r; sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (sbyte)(pa[i] - pb[i]);
            return r;
        }

        public static Vector16sb operator &(Vector16sb a, Vector16sb b)
        {
            Vector16sb r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] & pb[i]);
            return r;
        }

        public static Vector16sb operator |(Vector16sb a, Vector16sb b)
        {
            Vector16sb r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] | pb[i]);
            return r;
        }

        public static Vector16sb operator ^(Vector16sb a, Vector16sb b)
        {
            Vector16sb r; byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)(pa[i] ^ pb[i]);
            return r;
        }

        public static bool operator ==(Vector16sb a, Vector16sb b)
        {
            sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                if (!(pa[i] == pb[i]))
                    return false;
            return true;
        }

        public static bool operator !=(Vector16sb a, Vector16sb b)
        {
            return !(a == b);
        }

        public override bool Equals(object obj)
        {
            return obj is Vector16sb && this == (Vector16sb)obj;
        }

        public override int GetHashCode()
        {
            Vector16sb v = this; int* p = (int*)&v;
            return p[0] ^ p[1] ^ p[2] ^ p[3];
        }

        public static explicit operator Vector16sb(Vector2d v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector4f v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector2ul v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector2l v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector4ui v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector4i v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector8us v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector8s v)
        {
            return *(Vector16sb*)&v;
        }

        public static explicit operator Vector16sb(Vector16b v)
        {
            return *(Vector16sb*)&v;
        }

        public static Vector16sb LoadAligned(Vector16sb* v)
        {
            return *v;
        }

        public static void StoreAligned(Vector16sb* res, Vector16sb val)
        {
            *res = val;
        }

        public static void PrefetchTemporalAllCacheLevels(Vector16sb* res)
        {
        }

        public static void PrefetchTemporal1stLevelCache(Vector16sb* res)
        {
        }

        public static void PrefetchTemporal2ndLevelCache(Vector16sb* res)
        {
        }

        public static void PrefetchNonTemporal(Vector16sb* res)
        {
        }
    }
}
