// Categories of counters on the local machine: the predefined ones and the custom ones that
// processes create in their shared statistics pages.
using System.Runtime.CompilerServices;

namespace System.Diagnostics
{
    public sealed class PerformanceCounterCategory
    {
        private string categoryName;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool CategoryDelete(string name);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string CategoryHelpInternal(string category, string machine);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool CounterCategoryExists(string counter, string category, string machine);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Create(string categoryName, string categoryHelp,
                                          PerformanceCounterCategoryType categoryType, CounterCreationData[] items);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool InstanceExistsInternal(string instance, string category, string machine);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string[] GetCategoryNames(string machine);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string[] GetCounterNames(string category, string machine);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string[] GetInstanceNames(string category, string machine);

        public PerformanceCounterCategory(string categoryName)
        {
            if (categoryName == null)
                throw new ArgumentNullException("categoryName");
            this.categoryName = categoryName;
        }

        public string CategoryName { get { return categoryName; } }

        public string CategoryHelp
        {
            get {
                string help = CategoryHelpInternal(categoryName, ".");
                if (help == null)
                    throw new InvalidOperationException("Category '" + categoryName + "' does not exist.");
                return help;
            }
        }

        public static PerformanceCounterCategory Create(string categoryName, string categoryHelp,
                                                        PerformanceCounterCategoryType categoryType,
                                                        CounterCreationDataCollection counterData)
        {
            if (categoryName == null)
                throw new ArgumentNullException("categoryName");
            if (counterData == null)
                throw new ArgumentNullException("counterData");
            if (!Create(categoryName, categoryHelp == null ? "" : categoryHelp, categoryType, counterData.ToArray()))
                throw new InvalidOperationException("Category '" + categoryName + "' cannot be created.");
            return new PerformanceCounterCategory(categoryName);
        }

        public static void Delete(string categoryName)
        {
            if (categoryName == null)
                throw new ArgumentNullException("categoryName");
            if (!CategoryDelete(categoryName))
                throw new InvalidOperationException("Category '" + categoryName + "' cannot be deleted.");
        }

        public static bool Exists(string categoryName)
        {
            if (categoryName == null)
                throw new ArgumentNullException("categoryName");
            return CounterCategoryExists(null, categoryName, ".");
        }

        public static bool CounterExists(string counterName, string categoryName)
        {
            if (counterName == null)
                throw new ArgumentNullException("counterName");
            if (categoryName == null)
                throw new ArgumentNullException("categoryName");
            return CounterCategoryExists(counterName, categoryName, ".");
        }

        public static PerformanceCounterCategory[] GetCategories()
        {
            string[] names = GetCategoryNames(".");
            PerformanceCounterCategory[] result = new PerformanceCounterCategory[names.Length];
            for (int i = 0; i < names.Length; i++)
                result[i] = new PerformanceCounterCategory(names[i]);
            return result;
        }

        public bool CounterExists(string counterName)
        {
            return CounterExists(counterName, categoryName);
        }

        public bool InstanceExists(string instanceName)
        {
            if (instanceName == null)
                throw new ArgumentNullException("instanceName");
            return InstanceExistsInternal(instanceName, categoryName, ".");
        }

        public string[] GetInstanceNames()
        {
            return GetInstanceNames(categoryName, ".");
        }

        public PerformanceCounter[] GetCounters(string instanceName)
        {
            string[] names = GetCounterNames(categoryName, ".");
            PerformanceCounter[] result = new PerformanceCounter[names.Length];
            for (int i = 0; i < names.Length; i++)
                result[i] = new PerformanceCounter(categoryName, names[i], instanceName, true);
            return result;
        }
    }
}
