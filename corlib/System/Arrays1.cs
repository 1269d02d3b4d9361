// Arrays, Buffer and Enum beyond the basics. Every index, offset and count is checked here before
// the runtime's unchecked calls see it.
using System.Collections.Generic;
using System.Runtime.CompilerServices;

namespace System
{
    public abstract partial class Array
    {
        // The runtime checks the indices against the rank and the bounds.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern object GetValue(params int[] indices);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern void SetValue(object value, params int[] indices);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Array CreateInstanceImpl64(Type elementType, long[] lengths, long[] bounds);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern long GetLongLength(int dimension);

        public long LongLength
        {
            get { return Length; }
        }

        public object GetValue(int index1, int index2)
        {
            return GetValue(new int[] { index1, index2 });
        }

        public void SetValue(object value, int index1, int index2)
        {
            SetValue(value, new int[] { index1, index2 });
        }

        public static Array CreateInstance(Type elementType, params int[] lengths)
        {
            if (elementType == null)
                throw new ArgumentNullException("elementType");
            if (lengths == null)
                throw new ArgumentNullException("lengths");
            if (lengths.Length == 0)
                throw new ArgumentException("Must provide at least one rank.");
            for (int i = 0; i < lengths.Length; i++) {
                if (lengths[i] < 0)
                    throw new ArgumentOutOfRangeException("lengths", "Non-negative number required.");
            }
            return CreateInstanceImpl(elementType, lengths, null);
        }

        public static Array CreateInstance(Type elementType, int[] lengths, int[] lowerBounds)
        {
            if (elementType == null)
                throw new ArgumentNullException("elementType");
            if (lengths == null)
                throw new ArgumentNullException("lengths");
            if (lowerBounds == null)
                throw new ArgumentNullException("lowerBounds");
            if (lengths.Length == 0)
                throw new ArgumentException("Must provide at least one rank.");
            if (lengths.Length != lowerBounds.Length)
                throw new ArgumentException("The length of the lengths and lowerBounds arrays must be the same.");
            for (int i = 0; i < lengths.Length; i++) {
                if (lengths[i] < 0)
                    throw new ArgumentOutOfRangeException("lengths", "Non-negative number required.");
                if ((long)lowerBounds[i] + lengths[i] > int.MaxValue)
                    throw new ArgumentOutOfRangeException("lengths", "Length plus lower bound must not exceed Int32.MaxValue.");
            }
            return CreateInstanceImpl(elementType, lengths, lowerBounds);
        }

        public static void Clear(Array array)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            ClearInternal(array, 0, array.Length);
        }

        public static int IndexOf<T>(T[] array, T value)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            return IndexOf(array, value, 0, array.Length);
        }

        public static int IndexOf<T>(T[] array, T value, int startIndex, int count)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            if (startIndex < 0 || startIndex > array.Length)
                throw new ArgumentOutOfRangeException("startIndex", "Index was out of range.");
            if (count < 0 || count > array.Length - startIndex)
                throw new ArgumentOutOfRangeException("count", "Count must be positive and count must refer to a location within the array.");
            EqualityComparer<T> c = EqualityComparer<T>.Default;
            for (int i = startIndex; i < startIndex + count; i++) {
                if (c.Equals(array[i], value))
                    return i;
            }
            return -1;
        }

        public static int IndexOf(Array array, object value)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            if (array.Rank != 1)
                throw new RankException("Only single dimension arrays are supported here.");
            int n = array.Length;
            for (int i = 0; i < n; i++) {
                object o = array.GetValueImpl(i);
                if (o == null ? value == null : o.Equals(value))
                    return i + array.GetLowerBound(0);
            }
            return array.GetLowerBound(0) - 1;
        }

        public static void Reverse(Array array)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            Reverse(array, array.GetLowerBound(0), array.Length);
        }

        public static void Reverse(Array array, int index, int length)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            if (array.Rank != 1)
                throw new RankException("Only single dimension arrays are supported here.");
            int lb = array.GetLowerBound(0);
            if (index < lb || length < 0)
                throw new ArgumentOutOfRangeException(index < lb ? "index" : "length", "Non-negative number required.");
            if (index - lb > array.Length - length)
                throw new ArgumentException("Offset and length were out of bounds for the array.");
            int i = index - lb, j = index - lb + length - 1;
            while (i < j) {
                object t = array.GetValueImpl(i);
                array.SetValueImpl(array.GetValueImpl(j), i);
                array.SetValueImpl(t, j);
                i++;
                j--;
            }
        }

        public static void Reverse<T>(T[] array)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            for (int i = 0, j = array.Length - 1; i < j; i++, j--) {
                T t = array[i];
                array[i] = array[j];
                array[j] = t;
            }
        }

        public static void Resize<T>(ref T[] array, int newSize)
        {
            if (newSize < 0)
                throw new ArgumentOutOfRangeException("newSize", "Non-negative number required.");
            T[] a = new T[newSize];
            if (array != null)
                Copy(array, 0, a, 0, array.Length < newSize ? array.Length : newSize);
            array = a;
        }

        public static T[] Empty<T>()
        {
            return EmptyArray<T>.Value;
        }

        private static class EmptyArray<T>
        {
            internal static readonly T[] Value = new T[0];
        }

        public static void Sort<T>(T[] array)
        {
            Sort(array, (IComparer<T>)null);
        }

        // Insertion sort: stable and allocation-free.
        public static void Sort<T>(T[] array, IComparer<T> comparer)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            if (comparer == null)
                comparer = Comparer<T>.Default;
            for (int i = 1; i < array.Length; i++) {
                T v = array[i];
                int j = i - 1;
                while (j >= 0 && comparer.Compare(array[j], v) > 0) {
                    array[j + 1] = array[j];
                    j--;
                }
                array[j + 1] = v;
            }
        }
    }

    public static class Buffer
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int ByteLengthInternal(Array array);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern byte GetByteInternal(Array array, int index);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void SetByteInternal(Array array, int index, int value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool BlockCopyInternal(Array src, int src_offset, Array dest, int dest_offset, int count);

        public static int ByteLength(Array array)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            int length = ByteLengthInternal(array);
            if (length < 0)
                throw new ArgumentException("Object must be an array of primitives.");
            return length;
        }

        public static byte GetByte(Array array, int index)
        {
            if (index < 0 || index >= ByteLength(array))
                throw new ArgumentOutOfRangeException("index", "Value must be non-negative and less than the size of the collection.");
            return GetByteInternal(array, index);
        }

        public static void SetByte(Array array, int index, byte value)
        {
            if (index < 0 || index >= ByteLength(array))
                throw new ArgumentOutOfRangeException("index", "Value must be non-negative and less than the size of the collection.");
            SetByteInternal(array, index, value);
        }

        public static void BlockCopy(Array src, int srcOffset, Array dst, int dstOffset, int count)
        {
            if (src == null)
                throw new ArgumentNullException("src");
            if (dst == null)
                throw new ArgumentNullException("dst");
            if (srcOffset < 0)
                throw new ArgumentOutOfRangeException("srcOffset", "Non-negative number required.");
            if (dstOffset < 0)
                throw new ArgumentOutOfRangeException("dstOffset", "Non-negative number required.");
            if (count < 0)
                throw new ArgumentOutOfRangeException("count", "Non-negative number required.");
            int srcLength = ByteLength(src);
            int dstLength = ByteLength(dst);
            if (srcOffset > srcLength - count || dstOffset > dstLength - count)
                throw new ArgumentException("Offset and length were out of bounds for the array or count is greater than the number of elements from index to the end of the source collection.");
            if (!BlockCopyInternal(src, srcOffset, dst, dstOffset, count))
                throw new ArgumentException("Offset and length were out of bounds for the array or count is greater than the number of elements from index to the end of the source collection.");
        }
    }

    public abstract partial class Enum
    {
        public bool HasFlag(Enum flag)
        {
            if (flag == null)
                throw new ArgumentNullException("flag");
            if (flag.GetType() != GetType())
                throw new ArgumentException("The argument type is not the same as the enum type.", "flag");
            ulong f = ToUInt64(flag.get_value());
            return (ToUInt64(get_value()) & f) == f;
        }

        private static ulong ToUInt64(object value)
        {
            if (value is int)
                return (ulong)(uint)(int)value;
            if (value is uint)
                return (uint)value;
            if (value is long)
                return (ulong)(long)value;
            if (value is ulong)
                return (ulong)value;
            if (value is short)
                return (ulong)(ushort)(short)value;
            if (value is ushort)
                return (ushort)value;
            if (value is sbyte)
                return (ulong)(byte)(sbyte)value;
            if (value is byte)
                return (byte)value;
            if (value is char)
                return (char)value;
            if (value is bool)
                return (bool)value ? 1UL : 0UL;
            throw new InvalidOperationException("Unknown enum type.");
        }
    }
}
