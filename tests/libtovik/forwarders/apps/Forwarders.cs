// The typed message sends from managed code: NSExceptions arrive as the binding's exception,
// managed exceptions pass back through them, and float results leave the x87 stack as it was.
using System;
using System.Runtime.InteropServices;

static class Forwarders
{
    [DllImport("__Internal")]
    static extern IntPtr fwd_app_target();
    [DllImport("__Internal")]
    static extern IntPtr fwd_app_super(IntPtr receiver);
    [DllImport("__Internal")]
    static extern IntPtr sel_registerName(string name);
    [DllImport("__Internal")]
    static extern void fwd_app_raise();
    [DllImport("__Internal")]
    static extern IntPtr standin_frame_top();
    [DllImport("__Internal")]
    static extern IntPtr qelvan_IntPtr_objc_msgSend_IntPtr(IntPtr receiver, IntPtr selector, IntPtr a);
    [DllImport("__Internal")]
    static extern IntPtr tovik_IntPtr_objc_msgSend_IntPtr(IntPtr receiver, IntPtr selector, IntPtr a);
    [DllImport("__Internal")]
    static extern float qelvan_float_objc_msgSend(IntPtr receiver, IntPtr selector);
    [DllImport("__Internal")]
    static extern float qelvan_float_objc_msgSendSuper(IntPtr super, IntPtr selector);
    [DllImport("__Internal")]
    static extern float qelvan_nfloat_objc_msgSend(IntPtr receiver, IntPtr selector);
    [DllImport("__Internal")]
    static extern float qelvan_nfloat_objc_msgSendSuper(IntPtr super, IntPtr selector);

    delegate void Callback();

    static IntPtr target;

    static string Outcome(Func<IntPtr> send)
    {
        try {
            return "returned " + send();
        } catch (Exception e) {
            return e.GetType().FullName + ": " + e.Message;
        }
    }

    static void Throw()
    {
        throw new InvalidOperationException("from managed");
    }

    static void Quiet()
    {
    }

    static Callback throwing = Throw, quiet = Quiet;

    static int Main()
    {
        target = fwd_app_target();
        IntPtr raise = sel_registerName("raise:"), raiseFloat = sel_registerName("raiseFloat"),
               call = sel_registerName("call:"), half = sel_registerName("half");

        Console.WriteLine("member 1: " + Outcome(() => qelvan_IntPtr_objc_msgSend_IntPtr(target, raise, (IntPtr)1)));
        Console.WriteLine("member 5: " + Outcome(() => { qelvan_nfloat_objc_msgSend(target, raiseFloat); return IntPtr.Zero; }));
        Console.WriteLine("member 25: " + Outcome(() => tovik_IntPtr_objc_msgSend_IntPtr(target, raise, (IntPtr)25)));

        IntPtr throwingFn = Marshal.GetFunctionPointerForDelegate(throwing);
        IntPtr quietFn = Marshal.GetFunctionPointerForDelegate(quiet);
        Console.WriteLine("managed: " + Outcome(() => qelvan_IntPtr_objc_msgSend_IntPtr(target, call, throwingFn)));
        Console.WriteLine("frames left: " + (standin_frame_top() == IntPtr.Zero ? "none" : "some"));
        Console.WriteLine("without a forwarder: " + Outcome(() => { fwd_app_raise(); return IntPtr.Zero; }));
        Console.WriteLine("member 1 again: " + Outcome(() => qelvan_IntPtr_objc_msgSend_IntPtr(target, raise, (IntPtr)2)));
        Console.WriteLine("quiet: " + Outcome(() => qelvan_IntPtr_objc_msgSend_IntPtr(target, call, quietFn)));

        IntPtr super = fwd_app_super(target), nilSuper = fwd_app_super(IntPtr.Zero);
        float sum = 0, nilSum = 0;
        for (int i = 0; i < 1250; i++) {
            sum += qelvan_float_objc_msgSend(target, half);
            sum += qelvan_float_objc_msgSendSuper(super, half);
            sum += qelvan_nfloat_objc_msgSend(target, half);
            sum += qelvan_nfloat_objc_msgSendSuper(super, half);
            nilSum += qelvan_float_objc_msgSend(IntPtr.Zero, half);
            nilSum += qelvan_float_objc_msgSendSuper(nilSuper, half);
            nilSum += qelvan_nfloat_objc_msgSend(IntPtr.Zero, half);
            nilSum += qelvan_nfloat_objc_msgSendSuper(nilSuper, half);
        }
        // Exact in doubles: 1.5, 2.5, 6.5, 42.5, 1806.5.
        double x = 1.5;
        for (int i = 0; i < 4; i++)
            x = x * x + 0.25;
        Console.WriteLine("floats sum " + (int)sum + " nil " + (int)nilSum + " double " + (long)(x * 2));
        return 0;
    }
}
