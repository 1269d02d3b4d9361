// A thread running in a domain is aborted when the domain is unloaded, and its abort exception
// stays usable once the domain is gone. Argument 0 is the directory of child.exe. Returns 100,
// or the number of the failed case.
using System;
using System.Threading;

static class Program
{
    static ThreadAbortException saved;

    static int Main(string[] args)
    {
        AppDomain child = AppDomain.CreateDomain("busy");
        ManualResetEvent running = new ManualResetEvent(false);
        bool aborted = false;
        Thread worker = new Thread(() => {
            try {
                child.ExecuteAssembly(args[0] + "/child.exe", null, new string[] { "spin" });
            } catch (ThreadAbortException e) {
                saved = e;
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
        // The exception left the domain with the thread; nothing of it may have gone with the
        // domain's memory.
        if (saved != null) {
            if (saved.GetType() != typeof(ThreadAbortException)) return 4;
            if (!saved.ToString().Contains("ThreadAbortException")) return 5;
            if (saved.StackTrace == null) return 6;
        }
        return 100;
    }
}
