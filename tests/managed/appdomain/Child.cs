// Run by the domain tests in a domain of its own: returns 41 + 1 through its library, or the
// number of arguments plus 50 when given some, and records where it ran. With the one
// argument "spin" it signals the event stored under "running" and never returns.
using System;

static class Child
{
    static int Main(string[] args)
    {
        AppDomain.CurrentDomain.SetData("child.ran", AppDomain.CurrentDomain.FriendlyName);
        if (args.Length == 1 && args[0] == "spin") {
            // Runs until its domain goes away.
            ((System.Threading.ManualResetEvent)AppDomain.CurrentDomain.GetData("running")).Set();
            for (;;)
                System.Threading.Thread.Sleep(10);
        }
        if (args.Length > 0)
            return 50 + args.Length;
        return ChildLib.Answer(41);
    }
}
