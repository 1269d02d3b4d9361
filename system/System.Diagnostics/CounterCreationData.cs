// One counter of a category to create. The runtime reads the fields in this order.
using System.Runtime.InteropServices;

namespace System.Diagnostics
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class CounterCreationData
    {
        private string name;
        private string help;
        private PerformanceCounterType type;

        public CounterCreationData()
        {
            name = "";
            help = "";
            type = PerformanceCounterType.NumberOfItems32;
        }

        public CounterCreationData(string counterName, string counterHelp, PerformanceCounterType counterType)
        {
            name = counterName;
            help = counterHelp;
            type = counterType;
        }

        public string CounterName
        {
            get { return name; }
            set { name = value; }
        }

        public string CounterHelp
        {
            get { return help; }
            set { help = value; }
        }

        public PerformanceCounterType CounterType
        {
            get { return type; }
            set { type = value; }
        }
    }
}
