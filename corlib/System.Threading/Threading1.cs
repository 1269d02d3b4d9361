// Threading beyond the basics: the remaining interlocked and volatile operations, waiting on
// several handles, auto-reset events, mutexes, semaphores and the thread pool.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Remoting.Messaging;

namespace System.Threading
{
    public delegate void WaitCallback(object state);

    public static partial class Interlocked
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double CompareExchange(ref double location1, double value, double comparand);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern float CompareExchange(ref float location1, float value, float comparand);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Exchange(ref double location1, double value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern float Exchange(ref float location1, float value);
    }

    public static class Volatile
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool Read(ref bool location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern byte Read(ref byte location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern sbyte Read(ref sbyte location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern short Read(ref short location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern ushort Read(ref ushort location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int Read(ref int location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern uint Read(ref uint location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long Read(ref long location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern ulong Read(ref ulong location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr Read(ref IntPtr location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern UIntPtr Read(ref UIntPtr location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern float Read(ref float location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern double Read(ref double location);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern T Read<T>(ref T location) where T : class;

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref bool location, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref byte location, byte value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref sbyte location, sbyte value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref short location, short value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref ushort location, ushort value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref int location, int value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref uint location, uint value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref long location, long value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref ulong location, ulong value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref IntPtr location, IntPtr value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref UIntPtr location, UIntPtr value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref float location, float value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write(ref double location, double value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Write<T>(ref T location, T value) where T : class;
    }

    public abstract partial class WaitHandle
    {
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

    public static class ThreadPool
    {
        // The job is an asynchronous result whose delegate the worker invokes with its state.
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void pool_queue(AsyncResult job);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void GetAvailableThreads(out int workerThreads, out int completionPortThreads);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void GetMaxThreads(out int workerThreads, out int completionPortThreads);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void GetMinThreads(out int workerThreads, out int completionPortThreads);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SetMinThreads(int workerThreads, int completionPortThreads);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SetMaxThreads(int workerThreads, int completionPortThreads);

        public static bool QueueUserWorkItem(WaitCallback callBack)
        {
            return QueueUserWorkItem(callBack, null);
        }

        public static bool QueueUserWorkItem(WaitCallback callBack, object state)
        {
            if (callBack == null)
                throw new ArgumentNullException("callBack");
            pool_queue(new AsyncResult(callBack, state));
            return true;
        }
    }
}

namespace System
{
    [Serializable]
    public class ApplicationException : Exception
    {
        public ApplicationException() : base("An application exception has occurred.")
        {
        }

        public ApplicationException(string message) : base(message)
        {
        }

        public ApplicationException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }
}
