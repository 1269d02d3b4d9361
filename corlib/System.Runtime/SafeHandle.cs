// SafeHandle: a native handle released once, with reference counting across the calls
// that use it.
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.ConstrainedExecution;
using System.Runtime.InteropServices;
using System.Threading;

namespace System.Runtime.InteropServices
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract class SafeHandle : CriticalFinalizerObject, IDisposable
    {
        // The runtime reads and writes the native handle here.
        protected IntPtr handle;
        private IntPtr invalid_handle_value;
        private int refcount;
        private bool owns_handle;

        protected SafeHandle(IntPtr invalidHandleValue, bool ownsHandle)
        {
            invalid_handle_value = invalidHandleValue;
            handle = invalidHandleValue;
            owns_handle = ownsHandle;
            refcount = 1;
        }

        ~SafeHandle()
        {
            Dispose(false);
        }

        public abstract bool IsInvalid { get; }

        public bool IsClosed
        {
            get { return refcount <= 0; }
        }

        protected abstract bool ReleaseHandle();

        public IntPtr DangerousGetHandle()
        {
            return handle;
        }

        protected void SetHandle(IntPtr handle)
        {
            this.handle = handle;
        }

        public void Close()
        {
            Dispose(true);
        }

        public void Dispose()
        {
            Dispose(true);
        }

        protected virtual void Dispose(bool disposing)
        {
            if (refcount <= 0)
                return;
            refcount = 0;
            if (owns_handle && !IsInvalid)
                ReleaseHandle();
            handle = invalid_handle_value;
        }

        // The count starts at 1 for the handle's own reference; the handle is released when the
        // count drops to 0 after Dispose.
        public void DangerousAddRef(ref bool success)
        {
            for (;;) {
                int old = refcount;
                if (old <= 0)
                    throw new ObjectDisposedException(GetType().FullName, "Safe handle has been closed.");
                if (Interlocked.CompareExchange(ref refcount, old + 1, old) == old) {
                    success = true;
                    return;
                }
            }
        }

        public void DangerousRelease()
        {
            for (;;) {
                int old = refcount;
                if (old <= 0)
                    throw new ObjectDisposedException(GetType().FullName, "Safe handle has been closed.");
                if (Interlocked.CompareExchange(ref refcount, old - 1, old) == old) {
                    if (old == 1 && owns_handle && !IsInvalid)
                        ReleaseHandle();
                    return;
                }
            }
        }

        public void SetHandleAsInvalid()
        {
            handle = invalid_handle_value;
        }
    }
}
