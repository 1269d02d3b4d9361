using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace System.Net.Sockets
{
    // Begin/End sends and receives. A pending operation waits in the runtime's socket IO
    // dispatch until its socket is ready; an IO pool worker then performs the send or receive,
    // stores the byte count and error in the result and calls Completed, after which the runtime
    // runs the user's callback on the worker pool. Closing the socket hands every pending result
    // over without performing it.
    public partial class Socket
    {
        // Operation codes the dispatch knows: what readiness each waits for and which it performs.
        internal const int OpReceive = 2;
        internal const int OpSend = 4;
        internal const int OpReceiveClosed = 6;
        internal const int OpSendClosed = 7;

        internal delegate void SocketAsyncCall(SocketAsyncResult result);

        // The runtime reads and writes the fields up to "completed" by position.
        [StructLayout(LayoutKind.Sequential)]
        internal sealed class SocketAsyncResult : IAsyncResult
        {
            internal IntPtr handle;
            internal AsyncCallback callback;
            internal byte[] buffer;
            internal int offset;
            internal int size;
            internal int socket_flags;
            internal int total;
            internal int error;
            internal int operation;
            internal object ares;
            internal bool completed;

            internal Socket sock;
            internal bool end_called;
            private object state;
            private ManualResetEvent wait;

            internal SocketAsyncResult(Socket sock, int operation, byte[] buffer, int offset, int size,
                                       SocketFlags flags, AsyncCallback callback, object state)
            {
                this.sock = sock;
                this.handle = sock.socket;
                this.operation = operation;
                this.buffer = buffer;
                this.offset = offset;
                this.size = size;
                this.socket_flags = (int)flags;
                this.callback = callback;
                this.state = state;
            }

            public object AsyncState {
                get { return state; }
            }

            public WaitHandle AsyncWaitHandle {
                get {
                    lock (this) {
                        if (wait == null)
                            wait = new ManualResetEvent(completed);
                        return wait;
                    }
                }
            }

            public bool CompletedSynchronously {
                get { return false; }
            }

            public bool IsCompleted {
                get { return completed; }
            }

            // Called by the IO worker once the operation was performed, or dropped by a close.
            // It must not throw: nothing above it catches.
            internal static void Completed(SocketAsyncResult r)
            {
                lock (r) {
                    r.completed = true;
                    if (r.wait != null)
                        r.wait.Set();
                }
            }

            internal int End(Socket owner, int operation)
            {
                int dropped = operation == OpReceive ? OpReceiveClosed : OpSendClosed;
                if (sock != owner || (this.operation != operation && this.operation != dropped))
                    throw new ArgumentException("Invalid IAsyncResult", "asyncResult");
                if (end_called)
                    throw new InvalidOperationException("EndInvoke called twice on the same IAsyncResult");
                end_called = true;
                if (!completed)
                    AsyncWaitHandle.WaitOne();
                if (this.operation != operation)
                    throw new ObjectDisposedException(owner.GetType().ToString());
                if (error != 0)
                    throw new SocketException(error);
                return total;
            }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void socket_pool_queue(SocketAsyncCall d, SocketAsyncResult r);

        private IAsyncResult BeginIO(int operation, byte[] buffer, int offset, int size, SocketFlags flags,
                                     AsyncCallback callback, object state)
        {
            CheckDisposed();
            CheckRange(buffer, offset, size);
            var r = new SocketAsyncResult(this, operation, buffer, offset, size, flags, callback, state);
            socket_pool_queue(SocketAsyncResult.Completed, r);
            return r;
        }

        private static SocketAsyncResult AsResult(IAsyncResult asyncResult)
        {
            if (asyncResult == null)
                throw new ArgumentNullException("asyncResult");
            SocketAsyncResult r = asyncResult as SocketAsyncResult;
            if (r == null)
                throw new ArgumentException("Invalid IAsyncResult", "asyncResult");
            return r;
        }

        public IAsyncResult BeginSend(byte[] buffer, int offset, int size, SocketFlags socketFlags,
                                      AsyncCallback callback, object state)
        {
            return BeginIO(OpSend, buffer, offset, size, socketFlags, callback, state);
        }

        public IAsyncResult BeginReceive(byte[] buffer, int offset, int size, SocketFlags socketFlags,
                                         AsyncCallback callback, object state)
        {
            return BeginIO(OpReceive, buffer, offset, size, socketFlags, callback, state);
        }

        public int EndSend(IAsyncResult asyncResult)
        {
            return AsResult(asyncResult).End(this, OpSend);
        }

        public int EndReceive(IAsyncResult asyncResult)
        {
            return AsResult(asyncResult).End(this, OpReceive);
        }
    }
}
