// The managed peer of a native object, and the exception that wraps an NSException.
using System;
using System.Runtime.CompilerServices;
using Tovik.ObjCRuntime;

namespace Tovik.Foundation
{
    [Register("NSObject", true)]
    public class NSObject : INativeObject, IDisposable
    {
        // Both fields are written by name from native code: the constructor trampoline stores the
        // native object and 2 into flags before any constructor runs; finalization ORs in 0x10.
        IntPtr handle;
#pragma warning disable 0649 // written only by native code
        byte flags;
#pragma warning restore 0649

        // For subclasses made by the constructor trampoline, which has set handle already.
        protected NSObject()
        {
        }

        // The peer of an existing native object. With the new reference counting a framework
        // peer lives as long as the collector's toggle reference holds it, which follows the
        // native retain count; objects of registered classes keep their peer through their own
        // GC handle instead.
        public NSObject(IntPtr handle)
        {
            this.handle = handle;
            if (handle == IntPtr.Zero)
                return;
            if (Runtime.NewRefcount && !IsOfRegisteredClass(handle)) {
                Runtime.RegisterToggledNSObject(this, handle);
                RegisterToggleRef(this);
            } else {
                Runtime.RegisterNSObject(this, handle);
            }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void RegisterToggleRef(NSObject obj);

        static bool IsOfRegisteredClass(IntPtr handle)
        {
            return Native.class_getInstanceVariable(Native.object_getClass(handle), Registrar.HandleIvar) != IntPtr.Zero;
        }

        public IntPtr Handle
        {
            get { return handle; }
        }

        internal byte Flags
        {
            get { return flags; }
        }

        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        // The handle is cleared first, so that nothing reached from the release sees a peer that
        // still claims the object.
        protected virtual void Dispose(bool disposing)
        {
            IntPtr h = handle;
            if (h == IntPtr.Zero)
                return;
            handle = IntPtr.Zero;
            Native.tovik_release_managed_ref(h, ObjectPointers.ToPointer(this));
            GC.KeepAlive(this);
        }
    }

    public class TovikException : Exception
    {
        readonly IntPtr nsexception;

        public TovikException(IntPtr nsexception) : base(ReasonOf(nsexception))
        {
            this.nsexception = nsexception;
        }

        // Called by native code for an NSException that reaches managed code.
        public static TovikException Construct(IntPtr nsexception)
        {
            return new TovikException(nsexception);
        }

        public IntPtr NSException
        {
            get { return nsexception; }
        }

        public string Name
        {
            get { return TextOf(nsexception, "name"); }
        }

        public string Reason
        {
            get { return TextOf(nsexception, "reason"); }
        }

        static string TextOf(IntPtr exception, string selector)
        {
            if (exception == IntPtr.Zero)
                return null;
            return Native.StringOf(Native.objc_msgSend(exception, Native.sel_registerName(selector)));
        }

        static string ReasonOf(IntPtr exception)
        {
            return TextOf(exception, "reason") ?? "An Objective-C exception was raised.";
        }
    }
}
