// Requests made of a thread: abort, interrupt, suspend and resume.
using System.Runtime.CompilerServices;

namespace System.Threading
{
    public sealed partial class Thread
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Abort_internal(InternalThread thread, object stateInfo);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void ResetAbort_internal();

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern object GetAbortExceptionState();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Interrupt_internal(InternalThread thread);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Suspend_internal(InternalThread thread);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void Resume_internal();

        public void Abort()
        {
            Abort_internal(internal_thread, null);
        }

        public void Abort(object stateInfo)
        {
            Abort_internal(internal_thread, stateInfo);
        }

        public static void ResetAbort()
        {
            ResetAbort_internal();
        }

        public void Interrupt()
        {
            Interrupt_internal(internal_thread);
        }

        public void Suspend()
        {
            Suspend_internal(internal_thread);
        }

        public void Resume()
        {
            Resume_internal();
        }
    }
}
