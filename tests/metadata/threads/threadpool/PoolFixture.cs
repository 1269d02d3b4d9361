// Work for the pool tests: delegates that count their runs or wait at a gate, and a stand-in for
// the class library's socket results with the fields the socket dispatch reads.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace PoolFixture
{
    [StructLayout(LayoutKind.Sequential)]
    public sealed class SocketResult
    {
        public IntPtr handle;
        public AsyncCallback callback;
        public byte[] buffer;
        public int offset;
        public int size;
        public int socket_flags;
        public int total;
        public int error;
        public int operation;
        public object ares;
        public bool completed;
    }

    public static class Jobs
    {
        public static int runs;
        public static int blocked;
        public static readonly ManualResetEvent gate = new ManualResetEvent(false);

        public static void Count(object state)
        {
            Interlocked.Increment(ref runs);
        }

        public static void Block(object state)
        {
            Interlocked.Increment(ref blocked);
            gate.WaitOne();
            Interlocked.Increment(ref runs);
        }

        // What each job saw: the worker it ran on and that worker's execution context.
        public static readonly int[] workers = new int[4096];
        public static readonly ExecutionContext[] contexts = new ExecutionContext[4096];
        public static int seen;
        // Counted after a job's entries are written: the test reads them once this says so.
        public static int recorded;

        public static void See(object state)
        {
            int i = Interlocked.Increment(ref seen) - 1;
            if (i < workers.Length) {
                workers[i] = Thread.CurrentThread.ManagedThreadId;
                contexts[i] = Thread.CurrentThread.ExecutionContext;
            }
            Interlocked.Increment(ref recorded);
        }

        // A job that queues another from its worker and waits for it: the second sits in the
        // worker's own queue, so only another worker taking it from there lets the first go on.
        public static int nestedRan;
        public static readonly ManualResetEvent nestedGate = new ManualResetEvent(false);

        public static void Nested(object state)
        {
            nestedGate.Set();
        }

        public static void Outer(object state)
        {
            nestedGate.Reset();
            ThreadPool.QueueUserWorkItem(Nested);
            if (nestedGate.WaitOne(20000))
                Interlocked.Increment(ref nestedRan);
            Interlocked.Increment(ref runs);
        }

        public static WaitCallback OuterCallback() { return Outer; }
        public static WaitCallback SeeCallback() { return See; }
        public static WaitCallback CountCallback() { return Count; }
        public static WaitCallback BlockCallback() { return Block; }
        public static void Open() { gate.Set(); }
        public static void Close() { gate.Reset(); }
    }
}
