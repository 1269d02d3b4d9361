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
    [DllImport("__Internal")]
    static extern int kit_has_entry(string name);

    // The bridge entries the registrar installs as method implementations: each is exported.
    static readonly string[] entries = {
        "tovik_trampoline", "tovik_stret_trampoline", "tovik_fpret_single_trampoline",
        "tovik_fpret_double_trampoline", "tovik_release_trampoline", "tovik_retain_trampoline",
        "tovik_dealloc_trampoline", "tovik_static_trampoline", "tovik_ctor_trampoline",
        "tovik_x86_double_abi_stret_trampoline", "tovik_static_fpret_single_trampoline",
        "tovik_static_fpret_double_trampoline", "tovik_static_stret_trampoline",
        "tovik_static_x86_double_abi_stret_trampoline", "tovik_longret_trampoline",
        "tovik_static_longret_trampoline",
    };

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
        int exported = 0;
        foreach (string e in entries) {
            if (kit_has_entry(e) != 0)
                exported++;
            else
                Console.WriteLine("entry " + e + " is missing");
        }
        Console.WriteLine("entries exported " + exported);
    }
}
