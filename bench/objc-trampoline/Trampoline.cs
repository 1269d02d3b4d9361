// The managed side of the trampoline benchmark: a registered class with add:to:, handed to the
// host's loop, which sends it N times.
using System;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

[Register("BenchAdder")]
public class Adder : NSObject
{
    public Adder(IntPtr handle) : base(handle) { }

    [Export("add:to:")]
    public int Add(int a, int b) { return a + b; }
}

static class Trampoline
{
    [DllImport("__Internal")] static extern int bench_send_loop(IntPtr target, int n);
    [DllImport("__Internal")] static extern IntPtr objc_getClass(string name);
    [DllImport("__Internal")] static extern IntPtr sel_registerName(string name);
    [DllImport("__Internal")] static extern IntPtr objc_msgSend(IntPtr receiver, IntPtr selector);

    static void Main(string[] args)
    {
        int n = args.Length > 0 ? int.Parse(args[0]) : 1000000;
        IntPtr adder = objc_msgSend(objc_msgSend(objc_getClass("BenchAdder"), sel_registerName("alloc")),
                                    sel_registerName("init"));
        Console.WriteLine("checksum " + bench_send_loop(adder, n));
    }
}
