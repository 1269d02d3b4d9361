// Generic collections. List and Dictionary enumerate through struct enumerators written out by
// hand, not iterator methods, so that enumeration needs no managed thread identity.
using System.Runtime.InteropServices;

namespace System
{
    public interface IEquatable<T>
    {
        bool Equals(T other);
    }

    public interface IComparable<in T>
    {
        int CompareTo(T other);
    }
}

namespace System.Collections.Generic
{
    public interface IEqualityComparer<in T>
    {
        bool Equals(T x, T y);
        int GetHashCode(T obj);
    }

    public interface IComparer<in T>
    {
        int Compare(T x, T y);
    }

    public interface IDictionary<TKey, TValue> : ICollection<KeyValuePair<TKey, TValue>>
    {
        TValue this[TKey key] { get; set; }
        void Add(TKey key, TValue value);
        bool ContainsKey(TKey key);
        bool Remove(TKey key);
        bool TryGetValue(TKey key, out TValue value);
    }

    [Serializable]
    public class KeyNotFoundException : SystemException
    {
        public KeyNotFoundException() : base("The given key was not present in the dictionary.")
        {
        }

        public KeyNotFoundException(string message) : base(message)
        {
        }

        public KeyNotFoundException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    public struct KeyValuePair<TKey, TValue>
    {
        private readonly TKey key;
        private readonly TValue value;

        public KeyValuePair(TKey key, TValue value)
        {
            this.key = key;
            this.value = value;
        }

        public TKey Key
        {
            get { return key; }
        }

        public TValue Value
        {
            get { return value; }
        }

        public override string ToString()
        {
            return "[" + (key == null ? "" : key.ToString()) + ", " + (value == null ? "" : value.ToString()) + "]";
        }
    }

    [Serializable]
    public abstract class EqualityComparer<T> : IEqualityComparer<T>
    {
        private static EqualityComparer<T> defaultComparer;

        public static EqualityComparer<T> Default
        {
            get {
                EqualityComparer<T> c = defaultComparer;
                if (c == null) {
                    if (typeof(IEquatable<T>).IsAssignableFrom(typeof(T)))
                        c = (EqualityComparer<T>)Activator.CreateZeroed(
                            typeof(GenericEqualityComparer<>).MakeGenericType(typeof(T)));
                    else
                        c = new ObjectEqualityComparer<T>();
                    defaultComparer = c;
                }
                return c;
            }
        }

        public abstract bool Equals(T x, T y);
        public abstract int GetHashCode(T obj);
    }

    // The default comparer of a type that is IEquatable<T> of itself: the constrained calls
    // reach a value type's own Equals and GetHashCode without boxing either argument. Made
    // for the type by Default, which cannot name the constraint.
    [Serializable]
    internal sealed class GenericEqualityComparer<T> : EqualityComparer<T> where T : IEquatable<T>
    {
        public override bool Equals(T x, T y)
        {
            if (x == null)
                return y == null;
            if (y == null)
                return false;
            return x.Equals(y);
        }

        public override int GetHashCode(T obj)
        {
            return obj == null ? 0 : obj.GetHashCode();
        }
    }

    [Serializable]
    internal sealed class ObjectEqualityComparer<T> : EqualityComparer<T>
    {
        public override bool Equals(T x, T y)
        {
            if (x == null)
                return y == null;
            if (y == null)
                return false;
            return x.Equals(y);
        }

        public override int GetHashCode(T obj)
        {
            return obj == null ? 0 : obj.GetHashCode();
        }
    }

    [Serializable]
    public abstract class Comparer<T> : IComparer<T>
    {
        private static Comparer<T> defaultComparer;

        public static Comparer<T> Default
        {
            get {
                Comparer<T> c = defaultComparer;
                if (c == null) {
                    if (typeof(IComparable<T>).IsAssignableFrom(typeof(T)))
                        c = new GenericComparer<T>();
                    else
                        c = new ObjectComparer<T>();
                    defaultComparer = c;
                }
                return c;
            }
        }

        public abstract int Compare(T x, T y);
    }

    [Serializable]
    internal sealed class GenericComparer<T> : Comparer<T>
    {
        public override int Compare(T x, T y)
        {
            if (x == null)
                return y == null ? 0 : -1;
            if (y == null)
                return 1;
            return ((IComparable<T>)(object)x).CompareTo(y);
        }
    }

    [Serializable]
    internal sealed class ObjectComparer<T> : Comparer<T>
    {
        public override int Compare(T x, T y)
        {
            if (x == null)
                return y == null ? 0 : -1;
            if (y == null)
                return 1;
            IComparable c = x as IComparable;
            if (c == null)
                throw new ArgumentException("At least one object must implement IComparable.");
            return c.CompareTo(y);
        }
    }

    [Serializable]
    public class List<T> : IList<T>, IReadOnlyList<T>
    {
        private T[] items;
        private int size;
        private int version;

        public List()
        {
            items = new T[0];
        }

        public List(int capacity)
        {
            if (capacity < 0)
                throw new ArgumentOutOfRangeException("capacity", "Non-negative number required.");
            items = new T[capacity];
        }

        public List(IEnumerable<T> collection) : this()
        {
            if (collection == null)
                throw new ArgumentNullException("collection");
            AddRange(collection);
        }

        public int Count
        {
            get { return size; }
        }

        public int Capacity
        {
            get { return items.Length; }
            set {
                if (value < size)
                    throw new ArgumentOutOfRangeException("value", "Capacity is less than the size.");
                if (value == items.Length)
                    return;
                T[] grown = new T[value];
                Array.Copy(items, 0, grown, 0, size);
                items = grown;
            }
        }

        bool ICollection<T>.IsReadOnly
        {
            get { return false; }
        }

        public T this[int index]
        {
            get {
                if ((uint)index >= (uint)size)
                    throw new ArgumentOutOfRangeException("index", "Index was out of range.");
                return items[index];
            }
            set {
                if ((uint)index >= (uint)size)
                    throw new ArgumentOutOfRangeException("index", "Index was out of range.");
                items[index] = value;
                version++;
            }
        }

        private void Grow(int min)
        {
            int capacity = items.Length == 0 ? 4 : items.Length * 2;
            if (capacity < min)
                capacity = min;
            Capacity = capacity;
        }

        public void Add(T item)
        {
            if (size == items.Length)
                Grow(size + 1);
            items[size++] = item;
            version++;
        }

        public void AddRange(IEnumerable<T> collection)
        {
            if (collection == null)
                throw new ArgumentNullException("collection");
            IEnumerator<T> e = collection.GetEnumerator();
            try {
                while (e.MoveNext())
                    Add(e.Current);
            } finally {
                e.Dispose();
            }
        }

        public void Insert(int index, T item)
        {
            if ((uint)index > (uint)size)
                throw new ArgumentOutOfRangeException("index", "Index must be within the bounds of the List.");
            if (size == items.Length)
                Grow(size + 1);
            if (index < size)
                Array.Copy(items, index, items, index + 1, size - index);
            items[index] = item;
            size++;
            version++;
        }

        public int IndexOf(T item)
        {
            EqualityComparer<T> c = EqualityComparer<T>.Default;
            for (int i = 0; i < size; i++) {
                if (c.Equals(items[i], item))
                    return i;
            }
            return -1;
        }

        public bool Contains(T item)
        {
            return IndexOf(item) >= 0;
        }

        public bool Remove(T item)
        {
            int i = IndexOf(item);
            if (i < 0)
                return false;
            RemoveAt(i);
            return true;
        }

        public void RemoveAt(int index)
        {
            if ((uint)index >= (uint)size)
                throw new ArgumentOutOfRangeException("index", "Index was out of range.");
            size--;
            if (index < size)
                Array.Copy(items, index + 1, items, index, size - index);
            items[size] = default(T);
            version++;
        }

        public void Clear()
        {
            if (size > 0)
                Array.Clear(items, 0, size);
            size = 0;
            version++;
        }

        public void CopyTo(T[] array, int arrayIndex)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            Array.Copy(items, 0, array, arrayIndex, size);
        }

        public T[] ToArray()
        {
            T[] a = new T[size];
            Array.Copy(items, 0, a, 0, size);
            return a;
        }

        public void Reverse()
        {
            for (int i = 0, j = size - 1; i < j; i++, j--) {
                T t = items[i];
                items[i] = items[j];
                items[j] = t;
            }
            version++;
        }

        // Insertion sort: stable, and small enough for the library's own needs.
        public void Sort()
        {
            Sort(Comparer<T>.Default);
        }

        public void Sort(IComparer<T> comparer)
        {
            if (comparer == null)
                comparer = Comparer<T>.Default;
            for (int i = 1; i < size; i++) {
                T v = items[i];
                int j = i - 1;
                while (j >= 0 && comparer.Compare(items[j], v) > 0) {
                    items[j + 1] = items[j];
                    j--;
                }
                items[j + 1] = v;
            }
            version++;
        }

        public Enumerator GetEnumerator()
        {
            return new Enumerator(this);
        }

        IEnumerator<T> IEnumerable<T>.GetEnumerator()
        {
            return new Enumerator(this);
        }

        IEnumerator IEnumerable.GetEnumerator()
        {
            return new Enumerator(this);
        }

        [Serializable]
        public struct Enumerator : IEnumerator<T>
        {
            private readonly List<T> list;
            private readonly int version;
            private int next;
            private T current;

            internal Enumerator(List<T> list)
            {
                this.list = list;
                version = list.version;
                next = 0;
                current = default(T);
            }

            public bool MoveNext()
            {
                if (version != list.version)
                    throw new InvalidOperationException("Collection was modified; enumeration operation may not execute.");
                if (next < list.size) {
                    current = list.items[next++];
                    return true;
                }
                next = list.size + 1;
                current = default(T);
                return false;
            }

            public T Current
            {
                get { return current; }
            }

            object IEnumerator.Current
            {
                get { return current; }
            }

            void IEnumerator.Reset()
            {
                if (version != list.version)
                    throw new InvalidOperationException("Collection was modified; enumeration operation may not execute.");
                next = 0;
                current = default(T);
            }

            public void Dispose()
            {
            }
        }
    }

    // Separate chaining over entry arrays: buckets hold 1 + the index of a chain's first entry;
    // removed entries form a free list.
    [Serializable]
    public class Dictionary<TKey, TValue> : IDictionary<TKey, TValue>
    {
        private struct Entry
        {
            internal int hash;   // -1 for a free entry
            internal int next;
            internal TKey key;
            internal TValue value;
        }

        private int[] buckets;
        private Entry[] entries;
        private int used;
        private int count;
        private int freeList = -1;
        private int freeCount;
        private int version;
        private readonly IEqualityComparer<TKey> comparer;

        public Dictionary() : this(0, null)
        {
        }

        public Dictionary(int capacity) : this(capacity, null)
        {
        }

        public Dictionary(IEqualityComparer<TKey> comparer) : this(0, comparer)
        {
        }

        public Dictionary(int capacity, IEqualityComparer<TKey> comparer)
        {
            if (capacity < 0)
                throw new ArgumentOutOfRangeException("capacity", "Non-negative number required.");
            this.comparer = comparer != null ? comparer : EqualityComparer<TKey>.Default;
            Resize(capacity < 3 ? 3 : capacity);
        }

        public int Count
        {
            get { return count; }
        }

        public IEqualityComparer<TKey> Comparer
        {
            get { return comparer; }
        }

        bool ICollection<KeyValuePair<TKey, TValue>>.IsReadOnly
        {
            get { return false; }
        }

        private int Hash(TKey key)
        {
            return comparer.GetHashCode(key) & 0x7FFFFFFF;
        }

        private int Find(TKey key)
        {
            if (key == null)
                throw new ArgumentNullException("key");
            return Find(key, comparer.GetHashCode(key) & 0x7FFFFFFF);
        }

        // The entry of key, whose hash is h, or -1; the arrays and comparer read once.
        private int Find(TKey key, int h)
        {
            int[] b = buckets;
            Entry[] e = entries;
            IEqualityComparer<TKey> c = comparer;
            for (int i = b[h % b.Length] - 1; i >= 0; i = e[i].next) {
                if (e[i].hash == h && c.Equals(e[i].key, key))
                    return i;
            }
            return -1;
        }

        private void Resize(int size)
        {
            Entry[] grown = new Entry[size];
            if (entries != null)
                Array.Copy(entries, 0, grown, 0, used);
            buckets = new int[size];
            for (int i = 0; i < used; i++) {
                if (grown[i].hash < 0)
                    continue;
                int b = grown[i].hash % size;
                grown[i].next = buckets[b] - 1;
                buckets[b] = i + 1;
            }
            entries = grown;
        }

        private void Insert(TKey key, TValue value, bool add)
        {
            if (key == null)
                throw new ArgumentNullException("key");
            int h = Hash(key);
            int i = Find(key, h);
            if (i >= 0) {
                if (add)
                    throw new ArgumentException("An item with the same key has already been added.");
                entries[i].value = value;
                version++;
                return;
            }
            if (freeCount > 0) {
                i = freeList;
                freeList = entries[i].next;
                freeCount--;
            } else {
                if (used == entries.Length)
                    Resize(used * 2 + 1);
                i = used++;
            }
            int[] bk = buckets;
            Entry[] e = entries;
            int b = h % bk.Length;
            e[i].hash = h;
            e[i].next = bk[b] - 1;
            e[i].key = key;
            e[i].value = value;
            bk[b] = i + 1;
            count++;
            version++;
        }

        public TValue this[TKey key]
        {
            get {
                int i = Find(key);
                if (i < 0)
                    throw new KeyNotFoundException("The given key '" + key.ToString() + "' was not present in the dictionary.");
                return entries[i].value;
            }
            set { Insert(key, value, false); }
        }

        public void Add(TKey key, TValue value)
        {
            Insert(key, value, true);
        }

        void ICollection<KeyValuePair<TKey, TValue>>.Add(KeyValuePair<TKey, TValue> pair)
        {
            Insert(pair.Key, pair.Value, true);
        }

        public bool ContainsKey(TKey key)
        {
            return Find(key) >= 0;
        }

        public bool ContainsValue(TValue value)
        {
            EqualityComparer<TValue> c = EqualityComparer<TValue>.Default;
            for (int i = 0; i < used; i++) {
                if (entries[i].hash >= 0 && c.Equals(entries[i].value, value))
                    return true;
            }
            return false;
        }

        bool ICollection<KeyValuePair<TKey, TValue>>.Contains(KeyValuePair<TKey, TValue> pair)
        {
            int i = Find(pair.Key);
            return i >= 0 && EqualityComparer<TValue>.Default.Equals(entries[i].value, pair.Value);
        }

        public bool TryGetValue(TKey key, out TValue value)
        {
            int i = Find(key);
            if (i < 0) {
                value = default(TValue);
                return false;
            }
            value = entries[i].value;
            return true;
        }

        public bool Remove(TKey key)
        {
            if (key == null)
                throw new ArgumentNullException("key");
            int h = Hash(key);
            int b = h % buckets.Length;
            int prev = -1;
            for (int i = buckets[b] - 1; i >= 0; prev = i, i = entries[i].next) {
                if (entries[i].hash != h || !comparer.Equals(entries[i].key, key))
                    continue;
                if (prev < 0)
                    buckets[b] = entries[i].next + 1;
                else
                    entries[prev].next = entries[i].next;
                entries[i].hash = -1;
                entries[i].next = freeList;
                entries[i].key = default(TKey);
                entries[i].value = default(TValue);
                freeList = i;
                freeCount++;
                count--;
                version++;
                return true;
            }
            return false;
        }

        bool ICollection<KeyValuePair<TKey, TValue>>.Remove(KeyValuePair<TKey, TValue> pair)
        {
            int i = Find(pair.Key);
            if (i < 0 || !EqualityComparer<TValue>.Default.Equals(entries[i].value, pair.Value))
                return false;
            return Remove(pair.Key);
        }

        public void Clear()
        {
            if (used == 0)
                return;
            for (int i = 0; i < buckets.Length; i++)
                buckets[i] = 0;
            Array.Clear(entries, 0, used);
            used = 0;
            count = 0;
            freeList = -1;
            freeCount = 0;
            version++;
        }

        void ICollection<KeyValuePair<TKey, TValue>>.CopyTo(KeyValuePair<TKey, TValue>[] array, int index)
        {
            if (array == null)
                throw new ArgumentNullException("array");
            if (index < 0 || index > array.Length - count)
                throw new ArgumentOutOfRangeException("index", "Index was out of range.");
            for (int i = 0; i < used; i++) {
                if (entries[i].hash >= 0)
                    array[index++] = new KeyValuePair<TKey, TValue>(entries[i].key, entries[i].value);
            }
        }

        public Enumerator GetEnumerator()
        {
            return new Enumerator(this);
        }

        IEnumerator<KeyValuePair<TKey, TValue>> IEnumerable<KeyValuePair<TKey, TValue>>.GetEnumerator()
        {
            return new Enumerator(this);
        }

        IEnumerator IEnumerable.GetEnumerator()
        {
            return new Enumerator(this);
        }

        [Serializable]
        public struct Enumerator : IEnumerator<KeyValuePair<TKey, TValue>>
        {
            private readonly Dictionary<TKey, TValue> dictionary;
            private readonly int version;
            private int next;
            private KeyValuePair<TKey, TValue> current;

            internal Enumerator(Dictionary<TKey, TValue> dictionary)
            {
                this.dictionary = dictionary;
                version = dictionary.version;
                next = 0;
                current = default(KeyValuePair<TKey, TValue>);
            }

            public bool MoveNext()
            {
                if (version != dictionary.version)
                    throw new InvalidOperationException("Collection was modified; enumeration operation may not execute.");
                while (next < dictionary.used) {
                    int i = next++;
                    if (dictionary.entries[i].hash >= 0) {
                        current = new KeyValuePair<TKey, TValue>(dictionary.entries[i].key, dictionary.entries[i].value);
                        return true;
                    }
                }
                current = default(KeyValuePair<TKey, TValue>);
                return false;
            }

            public KeyValuePair<TKey, TValue> Current
            {
                get { return current; }
            }

            object IEnumerator.Current
            {
                get { return current; }
            }

            void IEnumerator.Reset()
            {
                next = 0;
                current = default(KeyValuePair<TKey, TValue>);
            }

            public void Dispose()
            {
            }
        }
    }
}
