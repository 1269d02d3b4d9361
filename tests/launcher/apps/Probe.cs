// Prints what start-up gave the app: its arguments, the settings start-up made and where it runs.
using System;
using System.IO;
using System.Runtime.InteropServices;

static class Probe
{
    [DllImport("__Internal")]
    static extern int kit_halvorn_port();
    [DllImport("__Internal")]
    static extern int kit_class_map_address();

    static void Main(string[] args)
    {
        Console.WriteLine("args " + args.Length);
        for (int i = 0; i < args.Length; i++)
            Console.WriteLine("arg " + args[i]);
        string[] names = { "ORVA_PATH", "ORVA_DEBUG", "ORVA_XMLSERIALIZER_THS", "DYLD_BIND_AT_LAUNCH",
                           "ORVA_REFLECTION_SERIALIZER", "VALGRIND", "VALGRIND_RUNNING", "PROBE_X" };
        foreach (string n in names) {
            string v = Environment.GetEnvironmentVariable(n);
            Console.WriteLine(n + "=" + (v == null ? "(unset)" : v));
        }
        Console.WriteLine("cwd=" + Directory.GetCurrentDirectory());
        Console.WriteLine("arch=" + Tovik.ObjCRuntime.Runtime.ArchText());
        Console.WriteLine("halvorn-port=" + kit_halvorn_port());
        Console.WriteLine("kit-map=" + kit_class_map_address());
    }
}
