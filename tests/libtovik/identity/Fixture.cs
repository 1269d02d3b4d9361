// Managed classes the identity and peer tests pair with native objects. The registrar creates the
// native classes "IdManaged" (below the native "IdCountedBase", which the test defines first),
// "IdManagedSub" below it and "IdWidget".
using System;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

namespace TovikIdentity
{
    public class Plain
    {
        public int Value;
    }

    [Register("IdCountedBase", true)]
    public class CountedBase : NSObject
    {
        public CountedBase(IntPtr handle) : base(handle) { }
    }

    [Register("IdManaged")]
    public class Managed : CountedBase
    {
        public Managed(IntPtr handle) : base(handle) { }
    }

    [Register("IdManagedSub")]
    public class ManagedSub : Managed
    {
        public ManagedSub(IntPtr handle) : base(handle) { }
    }

    [Register("IdWidget")]
    public class Widget : NSObject
    {
        public Widget(IntPtr handle) : base(handle) { }

        public void Take(NSObject first, int second, NSObject third) { }
    }

    // INativeObject through a base class; the derived getter is the one that counts.
    public class NativeBase : INativeObject
    {
        public virtual IntPtr Handle { get { return new IntPtr(0x1110); } }
    }

    public class NativeDerived : NativeBase
    {
        public override IntPtr Handle { get { return new IntPtr(0x2220); } }
    }

    public class ThrowingMessage : Exception
    {
        public override string Message { get { throw new InvalidOperationException("no message"); } }
    }

    public static class Probe
    {
        [DllImport("__Internal")]
        static extern void identity_probe();

        // Runs the test's native probe: "none", or the exception's type and message.
        public static string Run()
        {
            try {
                identity_probe();
                return "none";
            } catch (Exception e) {
                return e.GetType().FullName + "|" + e.Message;
            }
        }
    }
}
