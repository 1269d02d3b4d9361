// The named vector operations, as extension methods of the vector types. Each body is the lane
// by lane definition of the SSE instruction the JIT puts in its place (NaN and zero operands,
// saturation, shift counts past the lane width, rounding of conversions included).
using System;

namespace Orva.Simd
{
    public static unsafe class VectorOperations
    {
        // Vector2d

        public static Vector2d AddSub(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (i & 1) == 0 ? pa[i] - pb[i] : pa[i] + pb[i];
            return r;
        }

        public static Vector2d AndNot(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = ~pa[i] & pb[i];
            return r;
        }

        public static Vector2d CompareEqual(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] == pb[i]) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d CompareLessThan(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] < pb[i]) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d CompareLessEqual(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] <= pb[i]) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d CompareUnordered(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] != pa[i] || pb[i] != pb[i]) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d CompareNotEqual(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (!(pa[i] == pb[i])) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d CompareNotLessThan(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (!(pa[i] < pb[i])) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d CompareNotLessEqual(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (!(pa[i] <= pb[i])) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d CompareOrdered(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (pa[i] == pa[i] && pb[i] == pb[i]) ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2d HorizontalAdd(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = i < 1 ? pa[2 * i] + pa[2 * i + 1] : pb[2 * i - 2] + pb[2 * i - 1];
            return r;
        }

        public static Vector2d HorizontalSub(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = i < 1 ? pa[2 * i] - pa[2 * i + 1] : pb[2 * i - 2] - pb[2 * i - 1];
            return r;
        }

        public static Vector2d InterleaveHigh(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (i & 1) == 0 ? pa[1 + i / 2] : pb[1 + i / 2];
            return r;
        }

        public static Vector2d InterleaveLow(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        public static Vector2d Max(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector2d Min(this Vector2d a, Vector2d b)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; double* pa = (double*)&a; double* pb = (double*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector2d Sqrt(this Vector2d a)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; double* pa = (double*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = Math.Sqrt(pa[i]);
            return r;
        }

        public static Vector2d Duplicate(this Vector2d a)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[0];
            return r;
        }

        public static Vector4f ConvertToFloat(this Vector2d a)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; double* pa = (double*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = (float)pa[i];
            return r;
        }

        public static Vector4i ConvertToInt(this Vector2d a)
        {
            Vector4i r = new Vector4i(); int* pr = (int*)&r; double* pa = (double*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = Conversions.Round(pa[i]);
            return r;
        }

        public static Vector4i ConvertToIntTruncated(this Vector2d a)
        {
            Vector4i r = new Vector4i(); int* pr = (int*)&r; double* pa = (double*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = Conversions.Truncate(pa[i]);
            return r;
        }

        public static Vector2d Shuffle(this Vector2d a, Vector2d b, int control)
        {
            Vector2d r = new Vector2d(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = i == 0 ? pa[control & 1] : pb[(control >> 1) & 1];
            return r;
        }

        // Vector4f

        public static Vector4f AddSub(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (i & 1) == 0 ? pa[i] - pb[i] : pa[i] + pb[i];
            return r;
        }

        public static Vector4f AndNot(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = ~pa[i] & pb[i];
            return r;
        }

        public static Vector4f CompareEqual(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] == pb[i]) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f CompareLessThan(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] < pb[i]) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f CompareLessEqual(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] <= pb[i]) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f CompareUnordered(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] != pa[i] || pb[i] != pb[i]) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f CompareNotEqual(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (!(pa[i] == pb[i])) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f CompareNotLessThan(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (!(pa[i] < pb[i])) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f CompareNotLessEqual(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (!(pa[i] <= pb[i])) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f CompareOrdered(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (pa[i] == pa[i] && pb[i] == pb[i]) ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4f HorizontalAdd(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = i < 2 ? pa[2 * i] + pa[2 * i + 1] : pb[2 * i - 4] + pb[2 * i - 3];
            return r;
        }

        public static Vector4f HorizontalSub(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = i < 2 ? pa[2 * i] - pa[2 * i + 1] : pb[2 * i - 4] - pb[2 * i - 3];
            return r;
        }

        public static Vector4f InterleaveHigh(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (i & 1) == 0 ? pa[2 + i / 2] : pb[2 + i / 2];
            return r;
        }

        public static Vector4f InterleaveLow(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        public static Vector4f Max(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector4f Min(this Vector4f a, Vector4f b)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a; float* pb = (float*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector4f Sqrt(this Vector4f a)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (float)Math.Sqrt(pa[i]);
            return r;
        }

        public static Vector4f InvSqrt(this Vector4f a)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = 1f / (float)Math.Sqrt(pa[i]);
            return r;
        }

        public static Vector4f Reciprocal(this Vector4f a)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; float* pa = (float*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = 1f / pa[i];
            return r;
        }

        public static Vector4f DuplicateHigh(this Vector4f a)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; uint* pa = (uint*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i | 1];
            return r;
        }

        public static Vector4f DuplicateLow(this Vector4f a)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; uint* pa = (uint*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i & ~1];
            return r;
        }

        public static Vector2d ConvertToDouble(this Vector4f a)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; float* pa = (float*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i];
            return r;
        }

        public static Vector4i ConvertToInt(this Vector4f a)
        {
            Vector4i r = new Vector4i(); int* pr = (int*)&r; float* pa = (float*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = Conversions.Round(pa[i]);
            return r;
        }

        public static Vector4i ConvertToIntTruncated(this Vector4f a)
        {
            Vector4i r = new Vector4i(); int* pr = (int*)&r; float* pa = (float*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = Conversions.Truncate(pa[i]);
            return r;
        }

        public static Vector4f Shuffle(this Vector4f v, int control)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; uint* pv = (uint*)&v;
            for (int i = 0; i < 4; i++)
                pr[i] = pv[(control >> (2 * i)) & 3];
            return r;
        }

        public static Vector4f Shuffle(this Vector4f a, Vector4f b, int control)
        {
            Vector4f r = new Vector4f(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = i < 2 ? pa[(control >> (2 * i)) & 3] : pb[(control >> (2 * i)) & 3];
            return r;
        }

        // Vector2ul

        public static Vector2ul Shuffle(this Vector2ul a, Vector2ul b, int control)
        {
            Vector2ul r = new Vector2ul(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = i == 0 ? pa[control & 1] : pb[(control >> 1) & 1];
            return r;
        }

        public static Vector2ul CompareEqual(this Vector2ul a, Vector2ul b)
        {
            Vector2ul r = new Vector2ul(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] == pb[i] ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2ul UnpackHigh(this Vector2ul a, Vector2ul b)
        {
            Vector2ul r = new Vector2ul(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (i & 1) == 0 ? pa[1 + i / 2] : pb[1 + i / 2];
            return r;
        }

        public static Vector2ul UnpackLow(this Vector2ul a, Vector2ul b)
        {
            Vector2ul r = new Vector2ul(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        // Vector2l

        public static Vector2l Shuffle(this Vector2l a, Vector2l b, int control)
        {
            Vector2l r = new Vector2l(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = i == 0 ? pa[control & 1] : pb[(control >> 1) & 1];
            return r;
        }

        public static Vector2l CompareEqual(this Vector2l a, Vector2l b)
        {
            Vector2l r = new Vector2l(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] == pb[i] ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2l CompareGreaterThan(this Vector2l a, Vector2l b)
        {
            Vector2l r = new Vector2l(); ulong* pr = (ulong*)&r; long* pa = (long*)&a; long* pb = (long*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i] > pb[i] ? ulong.MaxValue : (ulong)0;
            return r;
        }

        public static Vector2l LogicalRightShift(this Vector2l a, int count)
        {
            Vector2l r = new Vector2l(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = (uint)count > 63 ? (ulong)0 : (pa[i] >> count);
            return r;
        }

        public static Vector2l UnpackHigh(this Vector2l a, Vector2l b)
        {
            Vector2l r = new Vector2l(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (i & 1) == 0 ? pa[1 + i / 2] : pb[1 + i / 2];
            return r;
        }

        public static Vector2l UnpackLow(this Vector2l a, Vector2l b)
        {
            Vector2l r = new Vector2l(); ulong* pr = (ulong*)&r; ulong* pa = (ulong*)&a; ulong* pb = (ulong*)&b;
            for (int i = 0; i < 2; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        // Vector4ui

        public static Vector4ui Shuffle(this Vector4ui v, int control)
        {
            Vector4ui r = new Vector4ui(); uint* pr = (uint*)&r; uint* pv = (uint*)&v;
            for (int i = 0; i < 4; i++)
                pr[i] = pv[(control >> (2 * i)) & 3];
            return r;
        }

        public static Vector4ui ArithmeticRightShift(this Vector4ui a, int count)
        {
            Vector4ui r = new Vector4ui(); int* pr = (int*)&r; int* pa = (int*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (int)(pa[i] >> ((uint)count > 31 ? 31 : count));
            return r;
        }

        public static Vector4ui CompareEqual(this Vector4ui a, Vector4ui b)
        {
            Vector4ui r = new Vector4ui(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] == pb[i] ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4ui Max(this Vector4ui a, Vector4ui b)
        {
            Vector4ui r = new Vector4ui(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector4ui Min(this Vector4ui a, Vector4ui b)
        {
            Vector4ui r = new Vector4ui(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector8s SignedPackWithSignedSaturation(this Vector4ui a, Vector4ui b)
        {
            Vector8s r; short* pr = (short*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++) {
                pr[i] = (short)Conversions.Clamp(pa[i], short.MinValue, short.MaxValue);
                pr[i + 4] = (short)Conversions.Clamp(pb[i], short.MinValue, short.MaxValue);
            }
            return r;
        }

        public static Vector8us SignedPackWithUnsignedSaturation(this Vector4ui a, Vector4ui b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++) {
                pr[i] = (ushort)Conversions.Clamp(pa[i], ushort.MinValue, ushort.MaxValue);
                pr[i + 4] = (ushort)Conversions.Clamp(pb[i], ushort.MinValue, ushort.MaxValue);
            }
            return r;
        }

        public static Vector4ui UnpackHigh(this Vector4ui a, Vector4ui b)
        {
            Vector4ui r = new Vector4ui(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (i & 1) == 0 ? pa[2 + i / 2] : pb[2 + i / 2];
            return r;
        }

        public static Vector4ui UnpackLow(this Vector4ui a, Vector4ui b)
        {
            Vector4ui r = new Vector4ui(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        // Vector4i

        public static Vector2d ConvertToDouble(this Vector4i a)
        {
            Vector2d r = new Vector2d(); double* pr = (double*)&r; int* pa = (int*)&a;
            for (int i = 0; i < 2; i++)
                pr[i] = pa[i];
            return r;
        }

        public static Vector4f ConvertToFloat(this Vector4i a)
        {
            Vector4f r = new Vector4f(); float* pr = (float*)&r; int* pa = (int*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (float)pa[i];
            return r;
        }

        public static Vector4i Shuffle(this Vector4i v, int control)
        {
            Vector4i r = new Vector4i(); uint* pr = (uint*)&r; uint* pv = (uint*)&v;
            for (int i = 0; i < 4; i++)
                pr[i] = pv[(control >> (2 * i)) & 3];
            return r;
        }

        public static Vector4i CompareEqual(this Vector4i a, Vector4i b)
        {
            Vector4i r = new Vector4i(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] == pb[i] ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4i CompareGreaterThan(this Vector4i a, Vector4i b)
        {
            Vector4i r = new Vector4i(); uint* pr = (uint*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] > pb[i] ? uint.MaxValue : (uint)0;
            return r;
        }

        public static Vector4i LogicalRightShift(this Vector4i a, int count)
        {
            Vector4i r = new Vector4i(); uint* pr = (uint*)&r; uint* pa = (uint*)&a;
            for (int i = 0; i < 4; i++)
                pr[i] = (uint)count > 31 ? (uint)0 : (pa[i] >> count);
            return r;
        }

        public static Vector4i Max(this Vector4i a, Vector4i b)
        {
            Vector4i r = new Vector4i(); int* pr = (int*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector4i Min(this Vector4i a, Vector4i b)
        {
            Vector4i r = new Vector4i(); int* pr = (int*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector8s PackWithSignedSaturation(this Vector4i a, Vector4i b)
        {
            Vector8s r; short* pr = (short*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++) {
                pr[i] = (short)Conversions.Clamp(pa[i], short.MinValue, short.MaxValue);
                pr[i + 4] = (short)Conversions.Clamp(pb[i], short.MinValue, short.MaxValue);
            }
            return r;
        }

        public static Vector8us PackWithUnsignedSaturation(this Vector4i a, Vector4i b)
        {
            Vector8us r; ushort* pr = (ushort*)&r; int* pa = (int*)&a; int* pb = (int*)&b;
            for (int i = 0; i < 4; i++) {
                pr[i] = (ushort)Conversions.Clamp(pa[i], ushort.MinValue, ushort.MaxValue);
                pr[i + 4] = (ushort)Conversions.Clamp(pb[i], ushort.MinValue, ushort.MaxValue);
            }
            return r;
        }

        public static Vector4i UnpackHigh(this Vector4i a, Vector4i b)
        {
            Vector4i r = new Vector4i(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (i & 1) == 0 ? pa[2 + i / 2] : pb[2 + i / 2];
            return r;
        }

        public static Vector4i UnpackLow(this Vector4i a, Vector4i b)
        {
            Vector4i r = new Vector4i(); uint* pr = (uint*)&r; uint* pa = (uint*)&a; uint* pb = (uint*)&b;
            for (int i = 0; i < 4; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        // Vector8us

        public static Vector8us ShuffleLow(this Vector8us v, int control)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pv = (ushort*)&v;
            for (int i = 0; i < 8; i++)
                pr[i] = i < 4 ? pv[(control >> (2 * i)) & 3] : pv[i];
            return r;
        }

        public static Vector8us ShuffleHigh(this Vector8us v, int control)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pv = (ushort*)&v;
            for (int i = 0; i < 8; i++)
                pr[i] = i < 4 ? pv[i] : pv[4 + ((control >> (2 * (i - 4))) & 3)];
            return r;
        }

        public static Vector8us AddWithSaturation(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)Conversions.Clamp(pa[i] + pb[i], ushort.MinValue, ushort.MaxValue);
            return r;
        }

        public static Vector8us ArithmeticRightShift(this Vector8us a, int count)
        {
            Vector8us r = new Vector8us(); short* pr = (short*)&r; short* pa = (short*)&a;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)(pa[i] >> ((uint)count > 15 ? 15 : count));
            return r;
        }

        public static Vector8us Average(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)((pa[i] + pb[i] + 1) >> 1);
            return r;
        }

        public static Vector8us CompareEqual(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = pa[i] == pb[i] ? ushort.MaxValue : (ushort)0;
            return r;
        }

        public static Vector8us Max(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector8us Min(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector8us MultiplyStoreHigh(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)((pa[i] * pb[i]) >> 16);
            return r;
        }

        public static Vector16sb SignedPackWithSignedSaturation(this Vector8us a, Vector8us b)
        {
            Vector16sb r; sbyte* pr = (sbyte*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++) {
                pr[i] = (sbyte)Conversions.Clamp(pa[i], sbyte.MinValue, sbyte.MaxValue);
                pr[i + 8] = (sbyte)Conversions.Clamp(pb[i], sbyte.MinValue, sbyte.MaxValue);
            }
            return r;
        }

        public static Vector16b SignedPackWithUnsignedSaturation(this Vector8us a, Vector8us b)
        {
            Vector16b r; byte* pr = (byte*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++) {
                pr[i] = (byte)Conversions.Clamp(pa[i], byte.MinValue, byte.MaxValue);
                pr[i + 8] = (byte)Conversions.Clamp(pb[i], byte.MinValue, byte.MaxValue);
            }
            return r;
        }

        public static Vector8us SubtractWithSaturation(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (ushort)Conversions.Clamp(pa[i] - pb[i], ushort.MinValue, ushort.MaxValue);
            return r;
        }

        public static Vector8us UnpackHigh(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (i & 1) == 0 ? pa[4 + i / 2] : pb[4 + i / 2];
            return r;
        }

        public static Vector8us UnpackLow(this Vector8us a, Vector8us b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        // Vector8s

        public static Vector8s ShuffleLow(this Vector8s v, int control)
        {
            Vector8s r = new Vector8s(); ushort* pr = (ushort*)&r; ushort* pv = (ushort*)&v;
            for (int i = 0; i < 8; i++)
                pr[i] = i < 4 ? pv[(control >> (2 * i)) & 3] : pv[i];
            return r;
        }

        public static Vector8s ShuffleHigh(this Vector8s v, int control)
        {
            Vector8s r = new Vector8s(); ushort* pr = (ushort*)&r; ushort* pv = (ushort*)&v;
            for (int i = 0; i < 8; i++)
                pr[i] = i < 4 ? pv[i] : pv[4 + ((control >> (2 * (i - 4))) & 3)];
            return r;
        }

        public static Vector8s AddWithSaturation(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)Conversions.Clamp(pa[i] + pb[i], short.MinValue, short.MaxValue);
            return r;
        }

        public static Vector8s CompareEqual(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = pa[i] == pb[i] ? ushort.MaxValue : (ushort)0;
            return r;
        }

        public static Vector8s CompareGreaterThan(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); ushort* pr = (ushort*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = pa[i] > pb[i] ? ushort.MaxValue : (ushort)0;
            return r;
        }

        public static Vector8s LogicalRightShift(this Vector8s a, int count)
        {
            Vector8s r = new Vector8s(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a;
            for (int i = 0; i < 8; i++)
                pr[i] = (uint)count > 15 ? (ushort)0 : (ushort)(pa[i] >> count);
            return r;
        }

        public static Vector8s Max(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector8s Min(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector8s MultiplyStoreHigh(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)((pa[i] * pb[i]) >> 16);
            return r;
        }

        public static Vector16sb PackWithSignedSaturation(this Vector8s a, Vector8s b)
        {
            Vector16sb r; sbyte* pr = (sbyte*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++) {
                pr[i] = (sbyte)Conversions.Clamp(pa[i], sbyte.MinValue, sbyte.MaxValue);
                pr[i + 8] = (sbyte)Conversions.Clamp(pb[i], sbyte.MinValue, sbyte.MaxValue);
            }
            return r;
        }

        public static Vector16b PackWithUnsignedSaturation(this Vector8s a, Vector8s b)
        {
            Vector16b r; byte* pr = (byte*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++) {
                pr[i] = (byte)Conversions.Clamp(pa[i], byte.MinValue, byte.MaxValue);
                pr[i + 8] = (byte)Conversions.Clamp(pb[i], byte.MinValue, byte.MaxValue);
            }
            return r;
        }

        public static Vector8s SubtractWithSaturation(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); short* pr = (short*)&r; short* pa = (short*)&a; short* pb = (short*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (short)Conversions.Clamp(pa[i] - pb[i], short.MinValue, short.MaxValue);
            return r;
        }

        public static Vector8s UnpackHigh(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (i & 1) == 0 ? pa[4 + i / 2] : pb[4 + i / 2];
            return r;
        }

        public static Vector8s UnpackLow(this Vector8s a, Vector8s b)
        {
            Vector8s r = new Vector8s(); ushort* pr = (ushort*)&r; ushort* pa = (ushort*)&a; ushort* pb = (ushort*)&b;
            for (int i = 0; i < 8; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        // Vector16b

        public static Vector16b AddWithSaturation(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)Conversions.Clamp(pa[i] + pb[i], byte.MinValue, byte.MaxValue);
            return r;
        }

        public static Vector16b Average(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)((pa[i] + pb[i] + 1) >> 1);
            return r;
        }

        public static Vector16b CompareEqual(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = pa[i] == pb[i] ? byte.MaxValue : (byte)0;
            return r;
        }

        public static int ExtractByteMask(this Vector16b a)
        {
            byte* pa = (byte*)&a;
            int mask = 0;
            for (int i = 0; i < 16; i++)
                mask |= (pa[i] >> 7) << i;
            return mask;
        }

        public static Vector16b Max(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector16b Min(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector16b SubtractWithSaturation(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (byte)Conversions.Clamp(pa[i] - pb[i], byte.MinValue, byte.MaxValue);
            return r;
        }

        public static Vector8us SumOfAbsoluteDifferences(this Vector16b a, Vector16b b)
        {
            Vector8us r = new Vector8us(); ushort* pr = (ushort*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[(i & 8) >> 1] += (ushort)(pa[i] > pb[i] ? pa[i] - pb[i] : pb[i] - pa[i]);
            return r;
        }

        public static Vector16b UnpackHigh(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (i & 1) == 0 ? pa[8 + i / 2] : pb[8 + i / 2];
            return r;
        }

        public static Vector16b UnpackLow(this Vector16b a, Vector16b b)
        {
            Vector16b r = new Vector16b(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }

        // Vector16sb

        public static Vector16sb AddWithSaturation(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); sbyte* pr = (sbyte*)&r; sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (sbyte)Conversions.Clamp(pa[i] + pb[i], sbyte.MinValue, sbyte.MaxValue);
            return r;
        }

        public static Vector16sb CompareEqual(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = pa[i] == pb[i] ? byte.MaxValue : (byte)0;
            return r;
        }

        public static Vector16sb CompareGreaterThan(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); byte* pr = (byte*)&r; sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = pa[i] > pb[i] ? byte.MaxValue : (byte)0;
            return r;
        }

        public static int ExtractByteMask(this Vector16sb a)
        {
            byte* pa = (byte*)&a;
            int mask = 0;
            for (int i = 0; i < 16; i++)
                mask |= (pa[i] >> 7) << i;
            return mask;
        }

        public static Vector16sb Max(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); sbyte* pr = (sbyte*)&r; sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = pa[i] > pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector16sb Min(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); sbyte* pr = (sbyte*)&r; sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = pa[i] < pb[i] ? pa[i] : pb[i];
            return r;
        }

        public static Vector16sb SubtractWithSaturation(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); sbyte* pr = (sbyte*)&r; sbyte* pa = (sbyte*)&a; sbyte* pb = (sbyte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (sbyte)Conversions.Clamp(pa[i] - pb[i], sbyte.MinValue, sbyte.MaxValue);
            return r;
        }

        public static Vector16sb UnpackHigh(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (i & 1) == 0 ? pa[8 + i / 2] : pb[8 + i / 2];
            return r;
        }

        public static Vector16sb UnpackLow(this Vector16sb a, Vector16sb b)
        {
            Vector16sb r = new Vector16sb(); byte* pr = (byte*)&r; byte* pa = (byte*)&a; byte* pb = (byte*)&b;
            for (int i = 0; i < 16; i++)
                pr[i] = (i & 1) == 0 ? pa[i / 2] : pb[i / 2];
            return r;
        }
    }

    // Scalar helpers of the bodies above.
    static class Conversions
    {
        internal static int Clamp(int v, int min, int max)
        {
            return v < min ? min : v > max ? max : v;
        }

        // cvt*2dq: the nearest integer, ties to even; NaN and out-of-range values give int.MinValue.
        internal static int Round(double d)
        {
            if (!(d > -2147483649.0 && d < 2147483648.0))
                return int.MinValue;
            long t = (long)d;
            double frac = d - t;
            if (frac > 0.5 || (frac == 0.5 && (t & 1) != 0))
                t++;
            else if (frac < -0.5 || (frac == -0.5 && (t & 1) != 0))
                t--;
            return t > int.MaxValue || t < int.MinValue ? int.MinValue : (int)t;
        }

        // cvtt*2dq: towards zero; NaN and out-of-range values give int.MinValue.
        internal static int Truncate(double d)
        {
            if (!(d > -2147483649.0 && d < 2147483648.0))
                return int.MinValue;
            return (int)d;
        }
    }
}
