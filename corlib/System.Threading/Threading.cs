// Threads and monitors.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Threading
{
    public delegate void ThreadStart();

    public delegate void ParameterizedThreadStart(object obj);

    [Flags]
    [Serializable]
    public enum ThreadState
    {
        Running = 0x00000000,
        StopRequested = 0x00000001,
        SuspendRequested = 0x00000002,
        Background = 0x00000004,
        Unstarted = 0x00000008,
        Stopped = 0x00000010,
        WaitSleepJoin = 0x00000020,
        Suspended = 0x00000040,
        AbortRequested = 0x00000080,
        Aborted = 0x00000100,
    }

    public static class Timeout
    {
        public const int Infinite = -1;
    }

    // The runtime's record of one OS thread. Its layout is shared with the runtime field for field
    // (176 bytes on i386, see LAYOUTS.md); the runtime checks the offset of the last field, so no
    // field may be added, removed or reordered, and the class declares no static fields.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class InternalThread
    {
        private int domain_refs_lock;
        private IntPtr handle;
        private object[] cached_cultures;
        private IntPtr name;
        private int name_len;
        private ThreadState state;
        private object abort_exc;
        private int abort_state_handle;
        internal long tid;
        private IntPtr start_semaphore;
        private IntPtr stack_ptr;
        private IntPtr static_data;
        private IntPtr jit_data;
        private IntPtr thread_info;
        private object current_context;
        private object pending_exception;
        private object root_domain_thread;
        private IntPtr reserved1;
        private IntPtr reserved2;
        private IntPtr domain_refs;
        private int interruption_requested;
        private IntPtr suspend_event;
        private IntPtr suspended_event;
        private IntPtr resume_event;
        private IntPtr synch_cs;
        internal bool threadpool_thread;
        private bool dump_requested;
        private bool thread_interrupt_requested;
        private IntPtr reserved3;
        internal int stack_size;
        internal byte apartment_state;
        private IntPtr reserved4;
        internal int managed_id;
        private IntPtr reserved5;
        private IntPtr manage_callback;
        private IntPtr reserved6;
        private int flags;
        private IntPtr reserved7;
        private object pinning_ref;
        private int ignore_next_signal;
        private IntPtr async_invoke_method;
        private IntPtr reserved8;
        private IntPtr unused2;

        private InternalThread()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void Thread_free_internal(IntPtr handle);

        ~InternalThread()
        {
            Thread_free_internal(handle);
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class Thread
    {
        // The runtime reads and writes the first three fields.
        private InternalThread internal_thread;
        private object start_arg;
        private ExecutionContext start_execution_context;
        private MulticastDelegate start_delegate;

        // This thread's Thread object in the current domain, and its execution context.
        [ThreadStatic] private static Thread current_thread;
        [ThreadStatic] private static ExecutionContext _ec;

        public Thread(ThreadStart start)
        {
            if (start == null)
                throw new ArgumentNullException("start");
            start_delegate = start;
            ConstructInternalThread();
        }

        public Thread(ParameterizedThreadStart start)
        {
            if (start == null)
                throw new ArgumentNullException("start");
            start_delegate = start;
            ConstructInternalThread();
        }

        private Thread(InternalThread it)
        {
            internal_thread = it;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void ConstructInternalThread();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern InternalThread CurrentInternalThread_internal();

        // A thread-local slot of the type's size in every thread, as a special-static offset.
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int AllocTlsData(Type type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void DestroyTlsData(int offset);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern IntPtr Thread_internal(MulticastDelegate start);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Sleep_internal(int ms);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Join_internal(InternalThread thread, int ms, IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern ThreadState GetState(InternalThread thread);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void SetState(InternalThread thread, ThreadState set);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void ClrState(InternalThread thread, ThreadState clr);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string GetName_internal(InternalThread thread);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void SetName_internal(InternalThread thread, string name);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void MemoryBarrier();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void SpinWait_nop();

        public static Thread CurrentThread
        {
            get {
                Thread current = current_thread;
                if (current == null) {
                    current = new Thread(CurrentInternalThread_internal());
                    current_thread = current;
                }
                return current;
            }
        }

        public int ManagedThreadId
        {
            get { return internal_thread.managed_id; }
        }

        public ThreadState ThreadState
        {
            get { return GetState(internal_thread); }
        }

        public bool IsAlive
        {
            get {
                ThreadState s = GetState(internal_thread);
                return (s & (ThreadState.Aborted | ThreadState.Stopped | ThreadState.Unstarted)) == 0;
            }
        }

        public bool IsBackground
        {
            get { return (GetState(internal_thread) & ThreadState.Background) != 0; }
            set {
                if (value)
                    SetState(internal_thread, ThreadState.Background);
                else
                    ClrState(internal_thread, ThreadState.Background);
            }
        }

        public string Name
        {
            get { return GetName_internal(internal_thread); }
            set { SetName_internal(internal_thread, value); }
        }

        public void Start()
        {
            Start(null);
        }

        public void Start(object parameter)
        {
            if ((GetState(internal_thread) & ThreadState.Unstarted) == 0)
                throw new ThreadStateException("Thread has already been started.");
            start_arg = parameter;
            start_execution_context = ExecutionContext.Capture();
            if (Thread_internal(start_delegate) == IntPtr.Zero)
                throw new SystemException("Thread creation failed.");
        }

        public void Join()
        {
            Join_internal(internal_thread, Timeout.Infinite, IntPtr.Zero);
        }

        public bool Join(int millisecondsTimeout)
        {
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException("millisecondsTimeout", "Timeout less than zero");
            return Join_internal(internal_thread, millisecondsTimeout, IntPtr.Zero);
        }

        public static void Sleep(int millisecondsTimeout)
        {
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException("millisecondsTimeout", "Negative timeout");
            Sleep_internal(millisecondsTimeout);
        }

        public static void SpinWait(int iterations)
        {
            for (int i = 0; i < iterations; i++)
                SpinWait_nop();
        }
    }

    public static partial class Monitor
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Enter(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Exit(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Monitor_try_enter(object obj, int ms);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void try_enter_with_atomic_var(object obj, int ms, ref bool lockTaken);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Monitor_wait(object obj, int ms);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Monitor_pulse(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Monitor_pulse_all(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Monitor_test_synchronised(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Monitor_test_owner(object obj);

        // The form the compiler emits for `lock`; the JIT replaces it with a fast path whose slow
        // path calls this method.
        public static void Enter(object obj, ref bool lockTaken)
        {
            if (obj == null)
                throw new ArgumentNullException("obj");
            if (lockTaken)
                throw new ArgumentException("Argument must be initialized to false", "lockTaken");
            try_enter_with_atomic_var(obj, Timeout.Infinite, ref lockTaken);
        }

        public static bool TryEnter(object obj)
        {
            return TryEnter(obj, 0);
        }

        public static bool TryEnter(object obj, int millisecondsTimeout)
        {
            if (obj == null)
                throw new ArgumentNullException("obj");
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentException("negative value for millisecondsTimeout", "millisecondsTimeout");
            return Monitor_try_enter(obj, millisecondsTimeout);
        }

        private static void CheckOwner(object obj)
        {
            if (obj == null)
                throw new ArgumentNullException("obj");
            if (!Monitor_test_synchronised(obj))
                throw new SynchronizationLockException("Object is not synchronized");
            if (!Monitor_test_owner(obj))
                throw new SynchronizationLockException("Object is not synchronized by the current thread");
        }

        public static bool Wait(object obj)
        {
            return Wait(obj, Timeout.Infinite);
        }

        public static bool Wait(object obj, int millisecondsTimeout)
        {
            CheckOwner(obj);
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException("millisecondsTimeout", "timeout out of range");
            return Monitor_wait(obj, millisecondsTimeout);
        }

        public static void Pulse(object obj)
        {
            CheckOwner(obj);
            Monitor_pulse(obj);
        }

        public static void PulseAll(object obj)
        {
            CheckOwner(obj);
            Monitor_pulse_all(obj);
        }
    }

    public enum EventResetMode
    {
        AutoReset = 0,
        ManualReset = 1,
    }

}

namespace System
{
    [Serializable]
    public class ObjectDisposedException : InvalidOperationException
    {
        private readonly string obj_name;

        public ObjectDisposedException(string objectName) : base("The object was used after being disposed.")
        {
            obj_name = objectName;
        }

        public ObjectDisposedException(string objectName, string message) : base(message)
        {
            obj_name = objectName;
        }

        public string ObjectName
        {
            get { return obj_name; }
        }
    }
}
