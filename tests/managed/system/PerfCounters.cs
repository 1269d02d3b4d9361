// Performance counters through System.dll: a custom category with its counters and instances,
// the predefined categories, and the refusals. Returns 100, or the number of the failed step.
using System;
using System.Diagnostics;

public static class PerfCounters
{
    static int step;

    static bool Fails(bool ok)
    {
        step++;
        return !ok;
    }

    static bool Throws(Action a)
    {
        try {
            a();
            return false;
        } catch (InvalidOperationException) {
            return true;
        }
    }

    public static int Main()
    {
        CounterCreationDataCollection data = new CounterCreationDataCollection();
        data.Add(new CounterCreationData("Orders", "orders taken", PerformanceCounterType.NumberOfItems64));
        data.Add(new CounterCreationData("Returns", "goods returned", PerformanceCounterType.NumberOfItems32));
        PerformanceCounterCategory shop = PerformanceCounterCategory.Create(
            "Shop", "the shop", PerformanceCounterCategoryType.MultiInstance, data);
        if (Fails(PerformanceCounterCategory.Exists("Shop")))
            return step;
        if (Fails(shop.CategoryHelp == "the shop"))
            return step;
        if (Fails(PerformanceCounterCategory.CounterExists("Returns", "Shop") &&
                  !PerformanceCounterCategory.CounterExists("Refunds", "Shop")))
            return step;

        PerformanceCounter returns = new PerformanceCounter("Shop", "Returns", "a", false);
        if (Fails(returns.CounterType == PerformanceCounterType.NumberOfItems32))
            return step;
        if (Fails(returns.IncrementBy(5) == 5))
            return step;
        CounterSample s = returns.NextSample();
        if (Fails(s.RawValue == 5 && s.CounterType == PerformanceCounterType.NumberOfItems32))
            return step;
        if (Fails(s.CounterFrequency == 10000000 && s.SystemFrequency == 10000000 && s.BaseValue == 1))
            return step;
        if (Fails(s.TimeStamp > 0 && s.TimeStamp == s.TimeStamp100nSec && s.TimeStamp == s.CounterTimeStamp))
            return step;
        returns.RawValue = 42;
        if (Fails(returns.RawValue == 42 && returns.Increment() == 43 && returns.Decrement() == 42))
            return step;

        // The instance is shared by every counter of the category opened with its name.
        PerformanceCounter orders = new PerformanceCounter("Shop", "Orders", "a");
        if (Fails(orders.RawValue == 0 && orders.CounterType == PerformanceCounterType.NumberOfItems64))
            return step;
        if (Fails(Throws(() => orders.Increment())))
            return step;
        if (Fails(shop.InstanceExists("a") && !shop.InstanceExists("b")))
            return step;
        new PerformanceCounter("Shop", "Orders", "b").Close();
        string[] instances = shop.GetInstanceNames();
        if (Fails(instances.Length == 2 && instances[0] == "b" && instances[1] == "a"))
            return step;
        PerformanceCounter[] counters = shop.GetCounters("a");
        if (Fails(counters.Length == 2 && counters[0].CounterName == "Orders" && counters[1].CounterName == "Returns"
                  && counters[1].RawValue == 42))
            return step;

        // A category with instances stays; one without goes.
        if (Fails(Throws(() => PerformanceCounterCategory.Delete("Shop"))))
            return step;
        PerformanceCounterCategory.Create("Empty", "nothing", PerformanceCounterCategoryType.SingleInstance,
                                          new CounterCreationDataCollection(new[] {
                                              new CounterCreationData("N", "n", PerformanceCounterType.NumberOfItems32) }));
        PerformanceCounterCategory.Delete("Empty");
        if (Fails(!PerformanceCounterCategory.Exists("Empty")))
            return step;

        // The predefined categories first, in their order, then ours.
        PerformanceCounterCategory[] all = PerformanceCounterCategory.GetCategories();
        if (Fails(all.Length == 15 && all[0].CategoryName == "Processor" && all[12].CategoryName == "Orva Threadpool"
                  && all[13].CategoryName == "Network Interface" && all[14].CategoryName == "Shop"))
            return step;
        string[] cpus = new PerformanceCounterCategory("Processor").GetInstanceNames();
        if (Fails(cpus.Length >= 2 && cpus[0] == "_Total" && cpus[1] == "0"))
            return step;

        // This process's thread-pool counter is writable.
        PerformanceCounter items = new PerformanceCounter("Orva Threadpool", "Work Items Added", "", false);
        long before = items.RawValue;
        if (Fails(items.Increment() == before + 1 && items.RawValue == before + 1))
            return step;

        if (Fails(Throws(() => new PerformanceCounter("No Such Category", "x"))))
            return step;
        if (Fails(Throws(() => new PerformanceCounter("Shop", "Refunds", "a"))))
            return step;
        foreach (PerformanceCounter c in new[] { returns, orders, items })
            c.Dispose();
        if (Fails(Throws(() => { long v = returns.RawValue; })))
            return step;
        return 100;
    }
}
