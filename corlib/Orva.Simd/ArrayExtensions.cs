// Vectors loaded from and stored to arrays of their element type. The whole 16-byte vector must
// lie inside the array.
using System;

namespace Orva.Simd
{
    public static unsafe class ArrayExtensions
    {
        static void Check(Array array, int index, int lanes)
        {
            if (array == null)
                throw new NullReferenceException();
            if ((uint)index >= (uint)array.Length || (uint)(index + lanes - 1) >= (uint)array.Length)
                throw new IndexOutOfRangeException();
        }

        public static Vector2d GetVector(this double[] array, int index)
        {
            Check(array, index, 2);
            fixed (double* p = array)
                return *(Vector2d*)(p + index);
        }

        public static Vector2d GetVectorAligned(this double[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this double[] array, Vector2d val, int index)
        {
            Check(array, index, 2);
            fixed (double* p = array)
                *(Vector2d*)(p + index) = val;
        }

        public static void SetVectorAligned(this double[] array, Vector2d val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this double[] array, int index)
        {
            fixed (double* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector4f GetVector(this float[] array, int index)
        {
            Check(array, index, 4);
            fixed (float* p = array)
                return *(Vector4f*)(p + index);
        }

        public static Vector4f GetVectorAligned(this float[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this float[] array, Vector4f val, int index)
        {
            Check(array, index, 4);
            fixed (float* p = array)
                *(Vector4f*)(p + index) = val;
        }

        public static void SetVectorAligned(this float[] array, Vector4f val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this float[] array, int index)
        {
            fixed (float* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector2ul GetVector(this ulong[] array, int index)
        {
            Check(array, index, 2);
            fixed (ulong* p = array)
                return *(Vector2ul*)(p + index);
        }

        public static Vector2ul GetVectorAligned(this ulong[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this ulong[] array, Vector2ul val, int index)
        {
            Check(array, index, 2);
            fixed (ulong* p = array)
                *(Vector2ul*)(p + index) = val;
        }

        public static void SetVectorAligned(this ulong[] array, Vector2ul val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this ulong[] array, int index)
        {
            fixed (ulong* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector2l GetVector(this long[] array, int index)
        {
            Check(array, index, 2);
            fixed (long* p = array)
                return *(Vector2l*)(p + index);
        }

        public static Vector2l GetVectorAligned(this long[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this long[] array, Vector2l val, int index)
        {
            Check(array, index, 2);
            fixed (long* p = array)
                *(Vector2l*)(p + index) = val;
        }

        public static void SetVectorAligned(this long[] array, Vector2l val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this long[] array, int index)
        {
            fixed (long* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector4ui GetVector(this uint[] array, int index)
        {
            Check(array, index, 4);
            fixed (uint* p = array)
                return *(Vector4ui*)(p + index);
        }

        public static Vector4ui GetVectorAligned(this uint[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this uint[] array, Vector4ui val, int index)
        {
            Check(array, index, 4);
            fixed (uint* p = array)
                *(Vector4ui*)(p + index) = val;
        }

        public static void SetVectorAligned(this uint[] array, Vector4ui val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this uint[] array, int index)
        {
            fixed (uint* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector4i GetVector(this int[] array, int index)
        {
            Check(array, index, 4);
            fixed (int* p = array)
                return *(Vector4i*)(p + index);
        }

        public static Vector4i GetVectorAligned(this int[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this int[] array, Vector4i val, int index)
        {
            Check(array, index, 4);
            fixed (int* p = array)
                *(Vector4i*)(p + index) = val;
        }

        public static void SetVectorAligned(this int[] array, Vector4i val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this int[] array, int index)
        {
            fixed (int* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector8us GetVector(this ushort[] array, int index)
        {
            Check(array, index, 8);
            fixed (ushort* p = array)
                return *(Vector8us*)(p + index);
        }

        public static Vector8us GetVectorAligned(this ushort[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this ushort[] array, Vector8us val, int index)
        {
            Check(array, index, 8);
            fixed (ushort* p = array)
                *(Vector8us*)(p + index) = val;
        }

        public static void SetVectorAligned(this ushort[] array, Vector8us val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this ushort[] array, int index)
        {
            fixed (ushort* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector8s GetVector(this short[] array, int index)
        {
            Check(array, index, 8);
            fixed (short* p = array)
                return *(Vector8s*)(p + index);
        }

        public static Vector8s GetVectorAligned(this short[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this short[] array, Vector8s val, int index)
        {
            Check(array, index, 8);
            fixed (short* p = array)
                *(Vector8s*)(p + index) = val;
        }

        public static void SetVectorAligned(this short[] array, Vector8s val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this short[] array, int index)
        {
            fixed (short* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector16b GetVector(this byte[] array, int index)
        {
            Check(array, index, 16);
            fixed (byte* p = array)
                return *(Vector16b*)(p + index);
        }

        public static Vector16b GetVectorAligned(this byte[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this byte[] array, Vector16b val, int index)
        {
            Check(array, index, 16);
            fixed (byte* p = array)
                *(Vector16b*)(p + index) = val;
        }

        public static void SetVectorAligned(this byte[] array, Vector16b val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this byte[] array, int index)
        {
            fixed (byte* p = array)
                return ((int)(p + index) & 15) == 0;
        }

        public static Vector16sb GetVector(this sbyte[] array, int index)
        {
            Check(array, index, 16);
            fixed (sbyte* p = array)
                return *(Vector16sb*)(p + index);
        }

        public static Vector16sb GetVectorAligned(this sbyte[] array, int index)
        {
            return GetVector(array, index);
        }

        public static void SetVector(this sbyte[] array, Vector16sb val, int index)
        {
            Check(array, index, 16);
            fixed (sbyte* p = array)
                *(Vector16sb*)(p + index) = val;
        }

        public static void SetVectorAligned(this sbyte[] array, Vector16sb val, int index)
        {
            SetVector(array, val, index);
        }

        public static bool IsAligned(this sbyte[] array, int index)
        {
            fixed (sbyte* p = array)
                return ((int)(p + index) & 15) == 0;
        }
    }
}
