// A domain probes its application base for a library named in another letter case than its
// file. Argument 0 is the directory of childlib.dll, argument 1 "found" (the path-portability
// mode is on) or "missing" (it is off). Returns 100, or the number of the failed check.
using System;
using System.IO;
using System.Reflection;

static class Program
{
    static int Main(string[] args)
    {
        AppDomainSetup setup = new AppDomainSetup();
        setup.ApplicationBase = args[0];
        AppDomain child = AppDomain.CreateDomain("any case", null, setup);
        Assembly lib = null;
        try {
            lib = child.Load("CHILDLIB");
        } catch (FileNotFoundException) {
        }
        AppDomain.Unload(child);
        if (args[1] == "found")
            return lib != null ? 100 : 1;
        return lib == null ? 100 : 2;
    }
}
