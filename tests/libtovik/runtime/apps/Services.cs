// The app-level checks of the runtime's services; the first word names the scenario.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace RtApp
{
    class ThrowingTrace : Exception
    {
        public ThrowingTrace(string message) : base(message) { }
        public override string StackTrace { get { throw new InvalidOperationException("no trace"); } }
    }
}

static class Services
{
    [DllImport("__Internal")]
    static extern void tovik_throw_exception(string message);
    [DllImport("__Internal")]
    static extern void rt_install_print_hook();
    [DllImport("__Internal")]
    static extern void rt_throw_on_native_thread(string reason);
    [DllImport("__Internal")]
    static extern void rt_call_on_native_thread(Callback fn);
    [DllImport("__Internal")]
    static extern int standin_autorelease_pool_depth();

    delegate void Callback();

    static int depth = -1;
    static Callback keep;

    static void ReportDepth()
    {
        depth = standin_autorelease_pool_depth();
    }

    static void Thrower(string how)
    {
        if (how == "trace")
            throw new RtApp.ThrowingTrace("kaput");
        throw new InvalidOperationException("kaput");
    }

    static void Main(string[] args)
    {
        string how = args.Length > 0 ? args[0] : "";
        if (args.Length > 1 && args[1] == "hook")
            rt_install_print_hook();
        switch (how) {
        case "boom":
            try {
                tovik_throw_exception("boom");
                Console.WriteLine("not thrown");
            } catch (Exception e) {
                Console.WriteLine(e.GetType().FullName + " " + e.Message);
            }
            return;
        case "native-thread":
            rt_throw_on_native_thread("thrown far from managed code");
            return;
        case "managed-thread-pool":
            Thread t = new Thread(ReportDepth);
            t.Start();
            t.Join();
            Console.WriteLine("depth " + depth);
            return;
        case "native-thread-pool":
            keep = ReportDepth;
            rt_call_on_native_thread(keep);
            Console.WriteLine("depth " + depth);
            return;
        }
        Thrower(how);
    }
}
