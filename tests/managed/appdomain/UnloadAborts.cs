// A thread running in a domain is aborted when the domain is unloaded. Argument 0 is the
// directory of child.exe. Returns 100, or the number of the failed case.
using System;
using System.Threading;

static class Program
{
    static int Main(string[] args)
    {
        AppDomain child = AppDomain.CreateDomain("busy");
        ManualResetEvent running = new ManualResetEvent(false);
        bool aborted = false;
        Thread worker = new Thread(() => {
            try {
                child.ExecuteAssembly(args[0] + "/child.exe", null, new string[] { "spin" });
            } catch (ThreadAbortException) {
                aborted = true;
            } catch (AppDomainUnloadedException) {
                aborted = true;
            }
        });
        child.SetData("running", running);
        worker.Start();
        if (!running.WaitOne(60000)) return 1;
        AppDomain.Unload(child);
        if (!worker.Join(60000)) return 2;
        if (!aborted) return 3;
        return 100;
    }
}
