// The current domain's data, setup and assembly list. Returns 100, or the number of the first
// failed check.
using System;
using System.Reflection;

static class Program
{
    static int Main()
    {
        AppDomain d = AppDomain.CurrentDomain;
        if (d == null || !object.ReferenceEquals(d, AppDomain.CurrentDomain)) return 1;
        if (string.IsNullOrEmpty(d.FriendlyName)) return 2;

        // Setup keys answer from the setup, whatever was stored under them.
        string appbase = d.BaseDirectory;
        if ((string) d.GetData("APPBASE") != appbase) return 3;
        d.SetData("APPBASE", "/elsewhere");
        if ((string) d.GetData("APPBASE") != appbase) return 4;
        if (d.GetData("APP_NAME") != (object) d.SetupInformation.ApplicationName) return 5;

        // Other keys answer what was stored, else null.
        if (d.GetData("orva.test.key") != null) return 6;
        object value = new object();
        d.SetData("orva.test.key", value);
        if (!object.ReferenceEquals(d.GetData("orva.test.key"), value)) return 7;
        d.SetData("orva.test." + "key", 42);
        if (!(d.GetData("orva.test.key") is int) || (int) d.GetData("orva.test.key") != 42) return 8;
        d.SetData("orva.test.key", null);
        if (d.GetData("orva.test.key") != null) return 9;

        try {
            d.GetData(null);
            return 10;
        } catch (ArgumentNullException e) {
            if (e.ParamName != "name") return 11;
        }
        try {
            d.SetData(null, 1);
            return 12;
        } catch (ArgumentNullException e) {
            if (e.ParamName != "name") return 13;
        }

        // The program and the core library at least, each once, as the same objects every time.
        Assembly[] all = d.GetAssemblies();
        Assembly[] again = d.GetAssemblies();
        if (all.Length < 2 || again.Length != all.Length) return 14;
        for (int i = 0; i < all.Length; i++) {
            if (all[i] == null || !object.ReferenceEquals(all[i], again[i])) return 15;
            for (int j = 0; j < i; j++)
                if (object.ReferenceEquals(all[i], all[j])) return 16;
        }
        return 100;
    }
}
