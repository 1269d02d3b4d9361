// The sample app bundle: greets with its app-args, asks the platform for the bundle's path and
// the country of the current locale, and writes one line to the system log.
using System;
using System.Runtime.InteropServices;

static class HelloApp
{
    [DllImport("__Internal")]
    static extern IntPtr objc_getClass(string name);

    [DllImport("__Internal")]
    static extern IntPtr sel_registerName(string name);

    [DllImport("__Internal", EntryPoint = "objc_msgSend")]
    static extern IntPtr IntPtr_objc_msgSend(IntPtr receiver, IntPtr selector);

    [DllImport("__Internal")]
    static extern IntPtr tovik_get_locale_country_code();

    [DllImport("__Internal")]
    static extern void free(IntPtr text);

    [DllImport("__Internal", CharSet = CharSet.Unicode)]
    static extern void tovik_log(string message);

    static IntPtr Send(IntPtr receiver, string selector)
    {
        return IntPtr_objc_msgSend(receiver, sel_registerName(selector));
    }

    static void Main(string[] args)
    {
        string whom = args.Length == 0 ? "world" : string.Join(" ", args);
        Console.WriteLine("Hello, " + whom + "!");

        IntPtr bundle = Send(objc_getClass("NSBundle"), "mainBundle");
        IntPtr path = Send(Send(bundle, "bundlePath"), "UTF8String");
        Console.WriteLine("bundle " + Marshal.PtrToStringAnsi(path));

        IntPtr country = tovik_get_locale_country_code();
        Console.WriteLine("country " + (country == IntPtr.Zero ? "(none)" : Marshal.PtrToStringAnsi(country)));
        free(country);

        tovik_log("HelloApp says hello through tovik_log");
    }
}
