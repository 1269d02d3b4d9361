// Managed peers for the toggle-reference tests: framework peers made from native pointers, a
// registered class ("TgUser") whose exported methods hand objects back through the bridge, and a
// framework subclass with a finalizer.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

namespace TovikToggle
{
    [Register("TgUser")]
    public class User : NSObject
    {
        public User(IntPtr handle) : base(handle) { }

        // A new framework peer, returned through the trampoline's peer-locked retain.
        [Export("framework")]
        public NSObject NewFramework()
        {
            return new NSObject(Peers.toggle_new_native());
        }

        [Export("itself")]
        public NSObject Itself()
        {
            return this;
        }
    }

    public class Finalized : NSObject
    {
        public static int SeenFlags = -1;

        public Finalized(IntPtr handle) : base(handle) { }

        ~Finalized()
        {
            SeenFlags = (byte)typeof(NSObject).GetField("flags", BindingFlags.Instance | BindingFlags.NonPublic).GetValue(this);
        }
    }

    public static class Peers
    {
        [DllImport("__Internal")]
        internal static extern IntPtr toggle_new_native();

        public static NSObject Make(IntPtr handle)
        {
            return new NSObject(handle);
        }

        public static NSObject MakeFinalized(IntPtr handle)
        {
            return new Finalized(handle);
        }

        public static NSObject MakeUser(IntPtr handle)
        {
            return new User(handle);
        }

        public static void MakeAndDispose(IntPtr handle)
        {
            new NSObject(handle).Dispose();
        }

        public static int CollectAndFinalize()
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return Finalized.SeenFlags;
        }
    }
}
