// Runs child.exe in a domain that shadow-copies its assemblies into a cache. Argument 0 is the
// directory of child.exe and childlib.dll, argument 1 the cache directory. Returns 100, or the
// number of the failed case; run-shadow.cmake then looks into the cache.
using System;

static class Program
{
    static int Main(string[] args)
    {
        AppDomainSetup setup = new AppDomainSetup();
        setup.ApplicationBase = args[0];
        setup.ApplicationName = "shadowed";
        setup.CachePath = args[1];
        setup.ShadowCopyFiles = "true";
        AppDomain child = AppDomain.CreateDomain("shadow", null, setup);
        if (child.ExecuteAssembly(args[0] + "/child.exe") != 42) return 1;
        // Run again: the copies are reused.
        if (child.ExecuteAssembly(args[0] + "/child.exe") != 42) return 2;
        AppDomain.Unload(child);
        return 100;
    }
}
