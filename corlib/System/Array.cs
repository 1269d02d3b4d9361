// Arrays. Array declares no instance fields: the runtime lays the bounds, the length and the
// elements out itself. Every index, offset and count is checked here before the runtime's
// unchecked calls see it.
using System.Collections;
using System.Collections.Generic;
using System.Runtime.CompilerServices;

namespace System
{
    [Serializable]
    public abstract partial class Array : ICloneable, IEnumerable
    {
        private Array()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern int GetLength(int dimension);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern int GetLowerBound(int dimension);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int GetRank();

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern object GetValueImpl(int pos);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern void SetValueImpl(object value, int pos);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern void GetGenericValueImpl<T>(int pos, out T value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern void SetGenericValueImpl<T>(int pos, ref T value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool FastCopy(Array source, int source_idx, Array dest, int dest_idx, int length);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void ClearInternal(Array a, int index, int count);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Array CreateInstanceImpl(Type elementType, int[] lengths, int[] bounds);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern object Clone();

        public int Length
        {
            get {
                int length = GetLength(0);
                for (int i = 1; i < Rank; i++)
                    length *= GetLength(i);
                return length;
            }
        }

        public int Rank
        {
            get { return GetRank(); }
        }

        public int GetUpperBound(int dimension)
        {
            return GetLowerBound(dimension) + GetLength(dimension) - 1;
        }

        // Element access by position in a single-dimensional array.
        public object GetValue(int index)
        {
            if (Rank != 1)
                throw new ArgumentException("Only single dimensional arrays are supported here.");
            int lb = GetLowerBound(0);
            if (index < lb || index > GetUpperBound(0))
                throw new IndexOutOfRangeException("Index has to be between upper and lower bound of the array.");
            return GetValueImpl(index - lb);
        }

        public void SetValue(object value, int index)
        {
            if (Rank != 1)
                throw new ArgumentException("Only single dimensional arrays are supported here.");
            int lb = GetLowerBound(0);
            if (index < lb || index > GetUpperBound(0))
                throw new IndexOutOfRangeException("Index has to be between upper and lower bound of the array.");
            SetValueImpl(value, index - lb);
        }

        public static Array CreateInstance(Type elementType, int length)
        {
            if (elementType == null)
                throw new ArgumentNullException("elementType");
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Non-negative number required.");
            return CreateInstanceImpl(elementType, new int[] { length }, null);
        }

        public static void Clear(Array array, int index, int length)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            if (length < 0)
                throw new IndexOutOfRangeException("length < 0");
            int low = array.GetLowerBound(0);
            if (index < low)
                throw new IndexOutOfRangeException("index < lower bound");
            index -= low;
            if (index > array.Length - length)
                throw new IndexOutOfRangeException("index + length > size");
            ClearInternal(array, index, length);
        }

        public static void Copy(Array sourceArray, Array destinationArray, int length)
        {
            if (sourceArray == null)
                throw new ArgumentNullException("sourceArray");
            if (destinationArray == null)
                throw new ArgumentNullException("destinationArray");
            Copy(sourceArray, sourceArray.GetLowerBound(0), destinationArray, destinationArray.GetLowerBound(0), length);
        }

        public static void Copy(Array sourceArray, int sourceIndex, Array destinationArray, int destinationIndex, int length)
        {
            if (sourceArray == null)
                throw new ArgumentNullException("sourceArray");
            if (destinationArray == null)
                throw new ArgumentNullException("destinationArray");
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Value has to be >= 0.");
            if (sourceIndex < 0)
                throw new ArgumentOutOfRangeException("sourceIndex", "Value has to be >= 0.");
            if (destinationIndex < 0)
                throw new ArgumentOutOfRangeException("destinationIndex", "Value has to be >= 0.");
            int source_pos = sourceIndex - sourceArray.GetLowerBound(0);
            int dest_pos = destinationIndex - destinationArray.GetLowerBound(0);
            if (source_pos < 0 || source_pos > sourceArray.Length - length)
                throw new ArgumentException("Source array was not long enough.");
            if (dest_pos < 0 || dest_pos > destinationArray.Length - length)
                throw new ArgumentException("Destination array was not long enough.");
            if (sourceArray.Rank != destinationArray.Rank)
                throw new RankException("Arrays must be of same size.");
            if (FastCopy(sourceArray, source_pos, destinationArray, dest_pos, length))
                return;
            // Element by element, backwards when the ranges overlap within one array.
            if (sourceArray == destinationArray && dest_pos > source_pos) {
                for (int i = length - 1; i >= 0; i--)
                    destinationArray.SetValueImpl(sourceArray.GetValueImpl(source_pos + i), dest_pos + i);
            } else {
                for (int i = 0; i < length; i++)
                    destinationArray.SetValueImpl(sourceArray.GetValueImpl(source_pos + i), dest_pos + i);
            }
        }

        public IEnumerator GetEnumerator()
        {
            return new SimpleEnumerator(this);
        }

        private sealed class SimpleEnumerator : IEnumerator
        {
            private readonly Array array;
            private readonly int length;
            private int index = -1;

            internal SimpleEnumerator(Array a)
            {
                array = a;
                length = a.Length;
            }

            public bool MoveNext()
            {
                if (index < length)
                    index++;
                return index < length;
            }

            public object Current
            {
                get {
                    if (index < 0 || index >= length)
                        throw new InvalidOperationException("Enumeration has not started or has already finished.");
                    return array.GetValueImpl(index);
                }
            }

            public void Reset()
            {
                index = -1;
            }
        }

        // The generic collection interfaces of single-dimensional arrays. The runtime binds each
        // interface method to the method here whose name is the prefix "InternalArray__", the
        // interface ("ICollection_", "IEnumerable_", "IReadOnlyList_", "IReadOnlyCollection_",
        // nothing for IList) and the method name.
        internal int InternalArray__ICollection_get_Count()
        {
            return Length;
        }

        internal bool InternalArray__ICollection_get_IsReadOnly()
        {
            return true;
        }

        internal void InternalArray__ICollection_Add<T>(T item)
        {
            throw new NotSupportedException("Collection is of a fixed size");
        }

        internal void InternalArray__ICollection_Clear()
        {
            throw new NotSupportedException("Collection is read-only");
        }

        internal bool InternalArray__ICollection_Contains<T>(T item)
        {
            return InternalArray__IndexOf(item) >= 0;
        }

        internal void InternalArray__ICollection_CopyTo<T>(T[] array, int arrayIndex)
        {
            Copy(this, GetLowerBound(0), array, arrayIndex, Length);
        }

        internal bool InternalArray__ICollection_Remove<T>(T item)
        {
            throw new NotSupportedException("Collection is of a fixed size");
        }

        internal int InternalArray__IndexOf<T>(T item)
        {
            int length = Length;
            for (int i = 0; i < length; i++) {
                T value;
                GetGenericValueImpl(i, out value);
                if (item == null) {
                    if (value == null)
                        return i + GetLowerBound(0);
                } else if (item.Equals(value)) {
                    return i + GetLowerBound(0);
                }
            }
            return GetLowerBound(0) - 1;
        }

        internal void InternalArray__Insert<T>(int index, T item)
        {
            throw new NotSupportedException("Collection is of a fixed size");
        }

        internal void InternalArray__RemoveAt(int index)
        {
            throw new NotSupportedException("Collection is of a fixed size");
        }

        internal T InternalArray__get_Item<T>(int index)
        {
            if ((uint)index >= (uint)Length)
                throw new ArgumentOutOfRangeException("index");
            T value;
            GetGenericValueImpl(index, out value);
            return value;
        }

        internal void InternalArray__set_Item<T>(int index, T item)
        {
            if ((uint)index >= (uint)Length)
                throw new ArgumentOutOfRangeException("index");
            object[] oarray = this as object[];
            if (oarray != null) {
                oarray[index] = (object)item;
                return;
            }
            SetGenericValueImpl(index, ref item);
        }

        internal IEnumerator<T> InternalArray__IEnumerable_GetEnumerator<T>()
        {
            return new InternalEnumerator<T>(this);
        }

        internal int InternalArray__IReadOnlyCollection_get_Count()
        {
            return Length;
        }

        internal T InternalArray__IReadOnlyList_get_Item<T>(int index)
        {
            return InternalArray__get_Item<T>(index);
        }

        private sealed class InternalEnumerator<T> : IEnumerator<T>
        {
            private readonly Array array;
            private int index = -1;

            internal InternalEnumerator(Array a)
            {
                array = a;
            }

            public bool MoveNext()
            {
                if (index < array.Length)
                    index++;
                return index < array.Length;
            }

            public T Current
            {
                get {
                    if (index < 0 || index >= array.Length)
                        throw new InvalidOperationException("Enumeration has not started or has already finished.");
                    T value;
                    array.GetGenericValueImpl(index, out value);
                    return value;
                }
            }

            object IEnumerator.Current
            {
                get { return Current; }
            }

            public void Reset()
            {
                index = -1;
            }

            public void Dispose()
            {
            }
        }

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
}

namespace System.Collections
{
    public interface IEnumerable
    {
        IEnumerator GetEnumerator();
    }

    public interface IEnumerator
    {
        bool MoveNext();
        object Current { get; }
        void Reset();
    }
}

namespace System.Collections.Generic
{
    public interface IEnumerable<out T> : IEnumerable
    {
        new IEnumerator<T> GetEnumerator();
    }

    public interface IEnumerator<out T> : IDisposable, IEnumerator
    {
        new T Current { get; }
    }

    public interface ICollection<T> : IEnumerable<T>
    {
        int Count { get; }
        bool IsReadOnly { get; }
        void Add(T item);
        void Clear();
        bool Contains(T item);
        void CopyTo(T[] array, int arrayIndex);
        bool Remove(T item);
    }

    public interface IList<T> : ICollection<T>
    {
        T this[int index] { get; set; }
        int IndexOf(T item);
        void Insert(int index, T item);
        void RemoveAt(int index);
    }

    public interface IReadOnlyCollection<out T> : IEnumerable<T>
    {
        int Count { get; }
    }

    public interface IReadOnlyList<out T> : IReadOnlyCollection<T>
    {
        T this[int index] { get; }
    }
}
