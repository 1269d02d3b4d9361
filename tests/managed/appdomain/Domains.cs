// Domains created, used and unloaded from C#. Argument 0 is the directory of child.exe (which
// returns 42 through childlib.dll) and childlib.dll. Returns 100, or the number of the failed case.
using System;
using System.Reflection;
using System.Threading;

static class Program
{
    static string dir;

    static bool Throws<T>(ThreadStart action) where T : Exception
    {
        try {
            action();
        } catch (T) {
            return true;
        }
        return false;
    }

    static int CreateAndExecute()
    {
        AppDomain root = AppDomain.CurrentDomain;
        AppDomain child = AppDomain.CreateDomain("child one");
        if (child == null || child == root) return 1;
        if (child.FriendlyName != "child one") return 2;
        if (child.Id == root.Id) return 3;
        // The core library only, until the child program brings itself and its library.
        if (child.GetAssemblies().Length != 1) return 18;
        // The new domain inherits the application base.
        if ((string)child.GetData("APPBASE") != (string)root.GetData("APPBASE")) return 4;
        if (child.ExecuteAssembly(dir + "/child.exe") != 42) return 5;
        if (AppDomain.CurrentDomain != root) return 6;
        if (child.ExecuteAssembly(dir + "/child.exe", null, new string[] { "a", "b" }) != 52) return 7;
        // Data set in the child stays in the child.
        if ((string)child.GetData("child.ran") != "child one") return 8;
        if (root.GetData("child.ran") != null) return 9;
        Assembly[] loaded = child.GetAssemblies();
        if (loaded.Length != 3) return 10;
        foreach (Assembly a in loaded)
            if (a == null) return 19;
        // A library has no entry point; the caller's domain stays current.
        try {
            child.ExecuteAssembly(dir + "/childlib.dll");
            return 11;
        } catch (MissingMethodException e) {
            if (e.Message.IndexOf("No entry point method found in") < 0) return 12;
        }
        if (AppDomain.CurrentDomain != root) return 13;
        AppDomain.Unload(child);
        if (!Throws<AppDomainUnloadedException>(() => child.GetData("APPBASE"))) return 14;
        if (!Throws<AppDomainUnloadedException>(() => child.ExecuteAssembly(dir + "/child.exe"))) return 15;
        if (!Throws<AppDomainUnloadedException>(() => AppDomain.Unload(child))) return 16;
        if (AppDomain.CurrentDomain != root) return 17;
        return 0;
    }

    static int RootAndNull()
    {
        try {
            AppDomain.Unload(AppDomain.CurrentDomain);
            return 20;
        } catch (CannotUnloadAppDomainException e) {
            if (e.Message != "The default appdomain can not be unloaded.") return 21;
        }
        if (!Throws<ArgumentNullException>(() => AppDomain.Unload(null))) return 22;
        if (!Throws<ArgumentNullException>(() => AppDomain.CreateDomain(null))) return 23;
        return 0;
    }

    static int ThrowingUnloadHandler()
    {
        AppDomain child = AppDomain.CreateDomain("refuses");
        EventHandler refuse = (s, e) => { throw new InvalidOperationException("not now"); };
        child.DomainUnload += refuse;
        try {
            AppDomain.Unload(child);
            return 30;
        } catch (InvalidOperationException e) {
            if (e.Message != "not now") return 31;
        }
        // Still usable, and unloadable once the handler is gone.
        if (child.ExecuteAssembly(dir + "/child.exe") != 42) return 32;
        if (child.IsFinalizingForUnload()) return 33;
        child.DomainUnload -= refuse;
        AppDomain.Unload(child);
        if (!Throws<AppDomainUnloadedException>(() => child.GetData("x"))) return 34;
        return 0;
    }

    // The first unload waits in the DomainUnload handler while a second thread tries.
    static int TwoUnloaders()
    {
        AppDomain child = AppDomain.CreateDomain("twice");
        ManualResetEvent inHandler = new ManualResetEvent(false);
        ManualResetEvent release = new ManualResetEvent(false);
        child.DomainUnload += (s, e) => {
            inHandler.Set();
            release.WaitOne();
        };
        Exception firstFailure = null;
        Thread first = new Thread(() => {
            try {
                AppDomain.Unload(child);
            } catch (Exception e) {
                firstFailure = e;
            }
        });
        first.Start();
        if (!inHandler.WaitOne(60000)) return 40;
        string second = null;
        try {
            AppDomain.Unload(child);
        } catch (CannotUnloadAppDomainException e) {
            second = e.Message;
        }
        release.Set();
        first.Join();
        if (second != "Appdomain is already being unloaded.") return 41;
        if (firstFailure != null) return 42;
        if (!Throws<AppDomainUnloadedException>(() => child.GetData("x"))) return 43;
        return 0;
    }

    static int LoadByName()
    {
        // Found through the domain's own application base.
        AppDomainSetup setup = new AppDomainSetup();
        setup.ApplicationBase = dir;
        AppDomain child = AppDomain.CreateDomain("loader", null, setup);
        if ((string)child.GetData("APPBASE") != dir) return 54;
        int before = child.GetAssemblies().Length;
        Assembly lib = child.Load("childlib");
        if (lib == null || child.GetAssemblies().Length != before + 1) return 50;
        if (child.Load("childlib") != lib) return 53;
        if (!Throws<System.IO.FileNotFoundException>(() => child.Load("no.such.assembly"))) return 51;
        if (AppDomain.CurrentDomain.Id == child.Id) return 52;
        AppDomain.Unload(child);
        return 0;
    }

    static int Main(string[] args)
    {
        dir = args[0];
        int r = CreateAndExecute();
        if (r == 0) r = RootAndNull();
        if (r == 0) r = ThrowingUnloadHandler();
        if (r == 0) r = TwoUnloaders();
        if (r == 0) r = LoadByName();
        return r == 0 ? 100 : r;
    }
}
