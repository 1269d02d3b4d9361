// Buffer: byte copies between primitive arrays, checked here before the runtime's unchecked
// copy sees the offsets.
using System.Collections.Generic;
using System.Runtime.CompilerServices;

namespace System
{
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
}
