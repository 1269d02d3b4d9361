namespace System
{
    // A range of an array, as the scatter/gather socket calls take them.
    public struct ArraySegment<T>
    {
        private readonly T[] _array;
        private readonly int _offset;
        private readonly int _count;

        public ArraySegment(T[] array)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            _array = array;
            _offset = 0;
            _count = array.Length;
        }

        public ArraySegment(T[] array, int offset, int count)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            if (offset < 0)
                throw new ArgumentOutOfRangeException("offset");
            if (count < 0)
                throw new ArgumentOutOfRangeException("count");
            if (array.Length - offset < count)
                throw new ArgumentException("offset and count exceed the array");
            _array = array;
            _offset = offset;
            _count = count;
        }

        public T[] Array {
            get { return _array; }
        }

        public int Offset {
            get { return _offset; }
        }

        public int Count {
            get { return _count; }
        }
    }
}
