// The thread pool's queue of work items.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Remoting.Messaging;

namespace System.Threading
{
    public delegate void WaitCallback(object state);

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
