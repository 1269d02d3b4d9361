// Marshal: the runtime's internal calls for native memory, strings and structures, with the
// managed copies, reads and writes over them.
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.ConstrainedExecution;
using System.Runtime.InteropServices;
using System.Threading;

namespace System.Runtime.InteropServices
{
    public static class Marshal
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr AllocHGlobal(IntPtr cb);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void FreeHGlobal(IntPtr hglobal);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int GetLastWin32Error();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int SizeOf(Type t);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr OffsetOf(Type t, string fieldName);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string PtrToStringAnsi(IntPtr ptr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string PtrToStringAnsi(IntPtr ptr, int len);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string PtrToStringBSTR(IntPtr ptr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string PtrToStringUni(IntPtr ptr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string PtrToStringUni(IntPtr ptr, int len);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr StringToHGlobalAnsi(string s);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr StringToHGlobalUni(string s);

        public static IntPtr AllocHGlobal(int cb)
        {
            return AllocHGlobal((IntPtr)cb);
        }

        public static readonly int SystemDefaultCharSize = 2;
        public static readonly int SystemMaxDBCSCharSize = 1;

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr AllocCoTaskMem(int cb);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void FreeCoTaskMem(IntPtr ptr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr ReAllocCoTaskMem(IntPtr pv, int cb);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr ReAllocHGlobal(IntPtr pv, IntPtr cb);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void FreeBSTR(IntPtr ptr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr StringToBSTR(string s);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void StructureToPtr(object structure, IntPtr ptr, bool fDeleteOld);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void PtrToStructure(IntPtr ptr, object structure);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern object PtrToStructure(IntPtr ptr, Type structureType);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DestroyStructure(IntPtr ptr, Type structuretype);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr UnsafeAddrOfPinnedArrayElement(Array arr, int index);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Prelink(MethodInfo m);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void PrelinkAll(Type c);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Delegate GetDelegateForFunctionPointerInternal(IntPtr ptr, Type t);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr GetFunctionPointerForDelegateInternal(Delegate d);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void copy_to_unmanaged(Array source, int startIndex, IntPtr destination, int length);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void copy_from_unmanaged(IntPtr source, int startIndex, Array destination, int length);

        public static Delegate GetDelegateForFunctionPointer(IntPtr ptr, Type t)
        {
            if (t == null)
                throw new ArgumentNullException("t");
            if (!t.IsSubclassOf(typeof(MulticastDelegate)) || t == typeof(MulticastDelegate))
                throw new ArgumentException("Type is not a delegate", "t");
            if (ptr == IntPtr.Zero)
                throw new ArgumentNullException("ptr");
            return GetDelegateForFunctionPointerInternal(ptr, t);
        }

        public static IntPtr GetFunctionPointerForDelegate(Delegate d)
        {
            if (d == null)
                throw new ArgumentNullException("d");
            return GetFunctionPointerForDelegateInternal(d);
        }

        // The copies check their ranges here as well, so that the message names the caller's
        // parameters.
        private static void CheckCopy(Array array, string arrayName, int startIndex, IntPtr ptr, int length)
        {
            if (array == null)
                throw new ArgumentNullException(arrayName);
            if (ptr == IntPtr.Zero)
                throw new ArgumentNullException("ptr");
            if (startIndex < 0)
                throw new ArgumentOutOfRangeException("startIndex", "Non-negative number required.");
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Non-negative number required.");
            if (startIndex > array.Length - length)
                throw new ArgumentOutOfRangeException("length", "Requested range extends past the end of the array.");
        }

        private static void ToNative(Array source, int startIndex, IntPtr destination, int length)
        {
            CheckCopy(source, "source", startIndex, destination, length);
            copy_to_unmanaged(source, startIndex, destination, length);
        }

        private static void FromNative(IntPtr source, Array destination, int startIndex, int length)
        {
            CheckCopy(destination, "destination", startIndex, source, length);
            copy_from_unmanaged(source, startIndex, destination, length);
        }

        public static void Copy(byte[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }
        public static void Copy(char[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }
        public static void Copy(short[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }
        public static void Copy(int[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }
        public static void Copy(long[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }
        public static void Copy(float[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }
        public static void Copy(double[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }
        public static void Copy(IntPtr[] source, int startIndex, IntPtr destination, int length) { ToNative(source, startIndex, destination, length); }

        public static void Copy(IntPtr source, byte[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }
        public static void Copy(IntPtr source, char[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }
        public static void Copy(IntPtr source, short[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }
        public static void Copy(IntPtr source, int[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }
        public static void Copy(IntPtr source, long[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }
        public static void Copy(IntPtr source, float[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }
        public static void Copy(IntPtr source, double[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }
        public static void Copy(IntPtr source, IntPtr[] destination, int startIndex, int length) { FromNative(source, destination, startIndex, length); }

        public static unsafe byte ReadByte(IntPtr ptr) { return *(byte*)ptr; }
        public static unsafe byte ReadByte(IntPtr ptr, int ofs) { return *((byte*)ptr + ofs); }
        public static unsafe short ReadInt16(IntPtr ptr) { return *(short*)ptr; }
        public static unsafe short ReadInt16(IntPtr ptr, int ofs) { return *(short*)((byte*)ptr + ofs); }
        public static unsafe int ReadInt32(IntPtr ptr) { return *(int*)ptr; }
        public static unsafe int ReadInt32(IntPtr ptr, int ofs) { return *(int*)((byte*)ptr + ofs); }
        public static unsafe long ReadInt64(IntPtr ptr) { return *(long*)ptr; }
        public static unsafe long ReadInt64(IntPtr ptr, int ofs) { return *(long*)((byte*)ptr + ofs); }
        public static unsafe IntPtr ReadIntPtr(IntPtr ptr) { return *(IntPtr*)ptr; }
        public static unsafe IntPtr ReadIntPtr(IntPtr ptr, int ofs) { return *(IntPtr*)((byte*)ptr + ofs); }

        public static unsafe void WriteByte(IntPtr ptr, byte val) { *(byte*)ptr = val; }
        public static unsafe void WriteByte(IntPtr ptr, int ofs, byte val) { *((byte*)ptr + ofs) = val; }
        public static unsafe void WriteInt16(IntPtr ptr, short val) { *(short*)ptr = val; }
        public static unsafe void WriteInt16(IntPtr ptr, int ofs, short val) { *(short*)((byte*)ptr + ofs) = val; }
        public static unsafe void WriteInt16(IntPtr ptr, char val) { *(char*)ptr = val; }
        public static unsafe void WriteInt32(IntPtr ptr, int val) { *(int*)ptr = val; }
        public static unsafe void WriteInt32(IntPtr ptr, int ofs, int val) { *(int*)((byte*)ptr + ofs) = val; }
        public static unsafe void WriteInt64(IntPtr ptr, long val) { *(long*)ptr = val; }
        public static unsafe void WriteInt64(IntPtr ptr, int ofs, long val) { *(long*)((byte*)ptr + ofs) = val; }
        public static unsafe void WriteIntPtr(IntPtr ptr, IntPtr val) { *(IntPtr*)ptr = val; }
        public static unsafe void WriteIntPtr(IntPtr ptr, int ofs, IntPtr val) { *(IntPtr*)((byte*)ptr + ofs) = val; }

        public static int SizeOf(object structure)
        {
            if (structure == null)
                throw new ArgumentNullException("structure");
            return SizeOf(structure.GetType());
        }

        public static T PtrToStructure<T>(IntPtr ptr)
        {
            return (T)PtrToStructure(ptr, typeof(T));
        }

        public static int SizeOf<T>()
        {
            return SizeOf(typeof(T));
        }
    }
}
