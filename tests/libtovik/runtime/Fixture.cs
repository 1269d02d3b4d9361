// Managed pieces that the app runtime's services meet: a stand-in for the binding's NSObject,
// exceptions with odd getters, calls into the exported functions, and a program whose exceptions
// nothing catches.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tovik.Foundation
{
    public class NSObject
    {
        public IntPtr handle;
        public byte flags;
    }

    public class Derived : NSObject
    {
    }
}

namespace TovikFixture
{
    public class NativeException : Exception
    {
        public NativeException(string message) : base(message) { }
    }

    public class OverriddenMessage : Exception
    {
        public override string Message { get { return "overridden"; } }
    }

    public class ThrowingTrace : Exception
    {
        public ThrowingTrace(string message) : base(message) { }
        public override string StackTrace { get { throw new InvalidOperationException("no trace"); } }
    }

    public static class Natives
    {
        [DllImport("__Internal")]
        public static extern void tovik_throw_exception(string message);
        [DllImport("__Internal")]
        public static extern void qelvan_throw_ns_exception(IntPtr exception);
        [DllImport("__Internal")]
        public static extern string probe_exception_reason(IntPtr exception);
        [DllImport("__Internal")]
        public static extern void probe_throw_on_native_thread();
        [DllImport("__Internal")]
        public static extern int standin_autorelease_pool_depth();
    }

    public static class Calls
    {
        // What the binding's TovikException.Construct does: wrap the NSException by its reason.
        public static Exception Construct(IntPtr exception)
        {
            return new NativeException(Natives.probe_exception_reason(exception));
        }

        public static string CatchBoom()
        {
            try {
                Natives.tovik_throw_exception("boom");
                return "not thrown";
            } catch (Exception e) {
                return e.GetType().FullName + ":" + e.Message;
            }
        }

        public static string CatchNSException(IntPtr exception)
        {
            try {
                Natives.qelvan_throw_ns_exception(exception);
                return "not thrown";
            } catch (Exception e) {
                return e.GetType().FullName + ":" + e.Message;
            }
        }

        public static Exception Make(int kind)
        {
            switch (kind) {
            case 0: return new InvalidOperationException("kaput");
            case 1: return new ThrowingTrace("kaput");
            default: return new OverriddenMessage();
            }
        }

        static int depth = -1;

        public static int PoolDepthInManagedThread()
        {
            Thread t = new Thread(delegate () { depth = Natives.standin_autorelease_pool_depth(); });
            t.Start();
            t.Join();
            return depth;
        }
    }

    public static class Program
    {
        static void Thrower(string how)
        {
            if (how == "trace")
                throw new ThrowingTrace("kaput");
            throw new InvalidOperationException("kaput");
        }

        public static int Main(string[] args)
        {
            string how = args.Length > 0 ? args[0] : "";
            if (how == "native-thread") {
                Natives.probe_throw_on_native_thread();
                return 0;
            }
            Thrower(how);
            return 0;
        }
    }
}
