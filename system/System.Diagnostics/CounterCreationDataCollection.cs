// The counters of a category to create, in creation order.
using System.Collections.Generic;

namespace System.Diagnostics
{
    public class CounterCreationDataCollection
    {
        private List<CounterCreationData> items = new List<CounterCreationData>();

        public CounterCreationDataCollection()
        {
        }

        public CounterCreationDataCollection(CounterCreationData[] value)
        {
            AddRange(value);
        }

        public int Count { get { return items.Count; } }

        public CounterCreationData this[int index]
        {
            get { return items[index]; }
        }

        public int Add(CounterCreationData value)
        {
            if (value == null)
                throw new ArgumentNullException("value");
            items.Add(value);
            return items.Count - 1;
        }

        public void AddRange(CounterCreationData[] value)
        {
            if (value == null)
                throw new ArgumentNullException("value");
            foreach (CounterCreationData d in value)
                Add(d);
        }

        internal CounterCreationData[] ToArray()
        {
            return items.ToArray();
        }
    }
}
