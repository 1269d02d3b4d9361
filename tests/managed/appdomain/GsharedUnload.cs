// Shared generic code across a domain unload. Argument 0 is the directory of the fixtures: the
// root program runs in this domain, the plugin (with subclasses of the same generic class) in
// domains that are unloaded in between. Returns 100, or the number of the failed case.
using System;

static class Program
{
    static int Main (string[] args)
    {
        string dir = args [0];
        AppDomain root = AppDomain.CurrentDomain;
        if (root.ExecuteAssembly (dir + "/gshared_root.exe") != 42) return 1;
        for (int round = 0; round < 2; round++) {
            AppDomain child = AppDomain.CreateDomain ("plugin " + round);
            if (child.ExecuteAssembly (dir + "/gshared_plugin.exe") != 42) return 2 + round * 10;
            AppDomain.Unload (child);
            if (root.ExecuteAssembly (dir + "/gshared_root.exe", null, new string[] { "after" }) != 42) return 3 + round * 10;
        }
        return 100;
    }
}
