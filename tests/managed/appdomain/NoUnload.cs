// With ORVA_NO_UNLOAD set, Unload returns and the domain stays usable. Argument 0 is the
// directory of child.exe. Returns 100, or the number of the failed case.
using System;

static class Program
{
    static int Main(string[] args)
    {
        AppDomain child = AppDomain.CreateDomain("stays");
        AppDomain.Unload(child);
        if (child.IsFinalizingForUnload()) return 1;
        if (child.ExecuteAssembly(args[0] + "/child.exe") != 42) return 2;
        if (child.FriendlyName != "stays") return 3;
        return 100;
    }
}
