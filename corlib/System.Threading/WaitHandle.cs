// Wait handles: waiting on one or several handles, events, mutexes and semaphores.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Remoting.Messaging;

namespace System.Threading
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract class WaitHandle : MarshalByRefObject, IDisposable
    {
        // The runtime reads the native handle from this field.
        private IntPtr os_handle;
        private bool disposed;

        public static readonly IntPtr InvalidHandle = new IntPtr(-1);

        protected WaitHandle()
        {
            os_handle = InvalidHandle;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern bool WaitOne_internal(IntPtr handle, int ms, bool exitContext);

        internal IntPtr Handle
        {
            get { return os_handle; }
            set { os_handle = value; }
        }

        public virtual bool WaitOne()
        {
            return WaitOne(Timeout.Infinite);
        }

        public virtual bool WaitOne(int millisecondsTimeout)
        {
            if (disposed)
                throw new ObjectDisposedException("WaitHandle");
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException("millisecondsTimeout");
            return WaitOne_internal(os_handle, millisecondsTimeout, false);
        }

        public virtual void Close()
        {
            Dispose(true);
        }

        public void Dispose()
        {
            Dispose(true);
        }

        protected virtual void Dispose(bool explicitDisposing)
        {
            if (disposed)
                return;
            disposed = true;
            if (os_handle != InvalidHandle) {
                NativeEventCalls.CloseEvent_internal(os_handle);
                os_handle = InvalidHandle;
            }
        }

        public const int WaitTimeout = 258;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool WaitAll_internal(WaitHandle[] handles, int ms, bool exitContext);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int WaitAny_internal(WaitHandle[] handles, int ms, bool exitContext);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool SignalAndWait_Internal(IntPtr toSignal, IntPtr toWaitOn, int ms, bool exitContext);

        private static void CheckHandles(WaitHandle[] waitHandles, int millisecondsTimeout, bool any)
        {
            if (waitHandles == null)
                throw new ArgumentNullException("waitHandles");
            if (waitHandles.Length == 0)
                throw new ArgumentException("Waithandle array may not be empty.", "waitHandles");
            if (waitHandles.Length > 64)
                throw new NotSupportedException("Too many handles (maximum 64).");
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException("millisecondsTimeout");
            for (int i = 0; i < waitHandles.Length; i++) {
                if (waitHandles[i] == null)
                    throw new ArgumentNullException("waitHandles", "null handle");
                if (waitHandles[i].disposed)
                    throw new ObjectDisposedException("WaitHandle");
                if (!any) {
                    for (int j = 0; j < i; j++) {
                        if (waitHandles[j] == waitHandles[i])
                            throw new ArgumentException("Duplicate objects in argument.", "waitHandles");
                    }
                }
            }
        }

        public static bool WaitAll(WaitHandle[] waitHandles)
        {
            return WaitAll(waitHandles, Timeout.Infinite);
        }

        public static bool WaitAll(WaitHandle[] waitHandles, int millisecondsTimeout)
        {
            CheckHandles(waitHandles, millisecondsTimeout, false);
            return WaitAll_internal(waitHandles, millisecondsTimeout, false);
        }

        public static int WaitAny(WaitHandle[] waitHandles)
        {
            return WaitAny(waitHandles, Timeout.Infinite);
        }

        public static int WaitAny(WaitHandle[] waitHandles, int millisecondsTimeout)
        {
            CheckHandles(waitHandles, millisecondsTimeout, true);
            return WaitAny_internal(waitHandles, millisecondsTimeout, false);
        }

        public static bool SignalAndWait(WaitHandle toSignal, WaitHandle toWaitOn)
        {
            if (toSignal == null)
                throw new ArgumentNullException("toSignal");
            if (toWaitOn == null)
                throw new ArgumentNullException("toWaitOn");
            return SignalAndWait_Internal(toSignal.Handle, toWaitOn.Handle, Timeout.Infinite, false);
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public class EventWaitHandle : WaitHandle
    {
        public EventWaitHandle(bool initialState, EventResetMode mode)
        {
            bool created;
            Handle = NativeEventCalls.CreateEvent_internal(mode == EventResetMode.ManualReset, initialState, null, out created);
        }

        public bool Set()
        {
            return NativeEventCalls.SetEvent_internal(Handle);
        }

        public bool Reset()
        {
            return NativeEventCalls.ResetEvent_internal(Handle);
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class ManualResetEvent : EventWaitHandle
    {
        public ManualResetEvent(bool initialState) : base(initialState, EventResetMode.ManualReset)
        {
        }
    }

    internal static class NativeEventCalls
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr CreateEvent_internal(bool manual, bool initial, string name, out bool created);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SetEvent_internal(IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool ResetEvent_internal(IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void CloseEvent_internal(IntPtr handle);
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class AutoResetEvent : EventWaitHandle
    {
        public AutoResetEvent(bool initialState) : base(initialState, EventResetMode.AutoReset)
        {
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class Mutex : WaitHandle
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr CreateMutex_internal(bool initiallyOwned, string name, out bool created);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool ReleaseMutex_internal(IntPtr handle);

        public Mutex() : this(false)
        {
        }

        public Mutex(bool initiallyOwned)
        {
            bool created;
            Handle = CreateMutex_internal(initiallyOwned, null, out created);
        }

        public void ReleaseMutex()
        {
            if (!ReleaseMutex_internal(Handle))
                throw new ApplicationException("Mutex is not owned.");
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class Semaphore : WaitHandle
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr CreateSemaphore_internal(int initialCount, int maximumCount, string name, out bool created);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int ReleaseSemaphore_internal(IntPtr handle, int releaseCount, out bool fail);

        public Semaphore(int initialCount, int maximumCount)
        {
            if (initialCount < 0)
                throw new ArgumentOutOfRangeException("initialCount", "Non-negative number required.");
            if (maximumCount < 1)
                throw new ArgumentOutOfRangeException("maximumCount", "Positive number required.");
            if (initialCount > maximumCount)
                throw new ArgumentException("Initial count is greater than the maximum count.");
            bool created;
            Handle = CreateSemaphore_internal(initialCount, maximumCount, null, out created);
        }

        public int Release()
        {
            return Release(1);
        }

        public int Release(int releaseCount)
        {
            if (releaseCount < 1)
                throw new ArgumentOutOfRangeException("releaseCount", "Positive number required.");
            bool fail;
            int previous = ReleaseSemaphore_internal(Handle, releaseCount, out fail);
            if (fail)
                throw new SemaphoreFullException();
            return previous;
        }
    }

    [Serializable]
    public class SemaphoreFullException : SystemException
    {
        public SemaphoreFullException() : base("Adding the given count to the semaphore would cause it to exceed its maximum count.")
        {
        }

        public SemaphoreFullException(string message) : base(message)
        {
        }
    }
}
