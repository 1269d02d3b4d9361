// Counts the full collections of 3 s in which the app itself allocates nothing: with debug
// tracking on, the collection pump runs one a second.
using System;
using System.Runtime.InteropServices;
using System.Threading;

static class Pump
{
    [DllImport("__Internal")]
    static extern int kit_collection_count();

    static void Main()
    {
        int before = kit_collection_count();
        Thread.Sleep(3000);
        int collections = kit_collection_count() - before;
        Console.WriteLine(collections >= 2 ? "pump collects" : "pump ran " + collections + " collections");
    }
}
