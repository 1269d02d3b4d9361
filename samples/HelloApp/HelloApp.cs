// The sample app bundle: greets with its app-args, asks the platform for the bundle's path and
// the country of the current locale, writes one line to the system log, and sends Objective-C
// messages to a managed Greeter, which the bridge runs as managed methods.
using System;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

[Register("Greeter")]
public class Greeter : NSObject
{
    public Greeter(IntPtr handle) : base(handle) { }

    [Export("greet:")]
    public string Greet(string name)
    {
        return "Hello from managed code, " + name + "!";
    }

    [Export("add:to:")]
    public int Add(int a, int b)
    {
        return a + b;
    }
}

static class HelloApp
{
    [DllImport("__Internal")]
    static extern IntPtr objc_getClass(string name);

    [DllImport("__Internal")]
    static extern IntPtr sel_registerName(string name);

    [DllImport("__Internal", EntryPoint = "objc_msgSend")]
    static extern IntPtr IntPtr_objc_msgSend(IntPtr receiver, IntPtr selector);

    [DllImport("__Internal", EntryPoint = "objc_msgSend")]
    static extern IntPtr IntPtr_objc_msgSend_IntPtr(IntPtr receiver, IntPtr selector, IntPtr arg);

    [DllImport("__Internal", EntryPoint = "objc_msgSend")]
    static extern IntPtr IntPtr_objc_msgSend_string(IntPtr receiver, IntPtr selector, string arg);

    [DllImport("__Internal", EntryPoint = "objc_msgSend")]
    static extern int int_objc_msgSend_int_int(IntPtr receiver, IntPtr selector, int a, int b);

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

        // Managed code -> objc_msgSend -> the bridge's trampoline -> Greeter's managed methods.
        IntPtr greeter = Send(Send(objc_getClass("Greeter"), "alloc"), "init");
        IntPtr name = IntPtr_objc_msgSend_string(Send(objc_getClass("NSString"), "alloc"),
                                                 sel_registerName("initWithUTF8String:"), whom);
        IntPtr greeting = IntPtr_objc_msgSend_IntPtr(greeter, sel_registerName("greet:"), name);
        Console.WriteLine("greeter " + Marshal.PtrToStringAnsi(Send(greeting, "UTF8String")));
        Console.WriteLine("greeter 20 + 22 = " + int_objc_msgSend_int_int(greeter, sel_registerName("add:to:"), 20, 22));
    }
}
