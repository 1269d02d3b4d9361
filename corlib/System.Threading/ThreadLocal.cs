namespace System.Threading
{
    // One value per thread. The runtime gives tlsdata's address as the calling thread's slot
    // for tls_offset, so tlsdata is only ever reached through its address.
    public class ThreadLocal<T> : IDisposable
    {
        private T tlsdata;
        private int tls_offset;
        private bool disposed;

        public ThreadLocal()
        {
            tls_offset = Thread.AllocTlsData(typeof(T));
        }

        public T Value
        {
            get {
                if (disposed)
                    throw new ObjectDisposedException("ThreadLocal");
                ref T slot = ref tlsdata;
                return slot;
            }
            set {
                if (disposed)
                    throw new ObjectDisposedException("ThreadLocal");
                ref T slot = ref tlsdata;
                slot = value;
            }
        }

        public void Dispose()
        {
            if (disposed)
                return;
            disposed = true;
            Thread.DestroyTlsData(tls_offset);
        }
    }
}
