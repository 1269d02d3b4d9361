// The execution context a thread carries and hands on to the threads it starts and the work it
// queues to the pool; the runtime moves it into and out of the thread-static slot Thread._ec.
using System.Runtime.CompilerServices;

namespace System.Threading
{
    public enum ApartmentState
    {
        STA = 0,
        MTA = 1,
        Unknown = 2,
    }

    [Serializable]
    public sealed class ExecutionContext
    {
        internal ExecutionContext()
        {
        }

        // The calling thread's context, made on first use, so that everything it starts or queues
        // runs in the same one.
        public static ExecutionContext Capture()
        {
            return Thread.CurrentExecutionContext();
        }
    }

    public sealed partial class Thread
    {
        internal static ExecutionContext CurrentExecutionContext()
        {
            ExecutionContext ec = _ec;
            if (ec == null) {
                ec = new ExecutionContext();
                _ec = ec;
            }
            return ec;
        }

        // Only the calling thread's context is reachable: the slot is thread-static.
        public ExecutionContext ExecutionContext
        {
            get {
                if (this != CurrentThread)
                    throw new InvalidOperationException("Only the calling thread's execution context can be read.");
                return CurrentExecutionContext();
            }
        }

        public ApartmentState GetApartmentState()
        {
            return (ApartmentState) internal_thread.apartment_state;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern byte[] ByteArrayToRootDomain(byte[] arr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern byte[] ByteArrayToCurrentDomain(byte[] arr);
    }
}
