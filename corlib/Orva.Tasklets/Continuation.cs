// A saved slice of the calling thread's stack, for cooperative micro-threads. Mark fixes the
// frame that bounds the slice (the caller of Mark); Store saves the slice and returns its state
// argument; Restore jumps back into the last Store, which then returns the state given to
// Restore. A continuation belongs to the thread and domain that marked it.
using System;
using System.Runtime.CompilerServices;

namespace Orva.Tasklets
{
    public class Continuation : IDisposable
    {
        IntPtr cont;

        public Continuation()
        {
            cont = alloc();
        }

        public void Dispose()
        {
            if (cont != IntPtr.Zero) {
                free(cont);
                cont = IntPtr.Zero;
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public void Mark()
        {
            Exception e = mark(cont);
            if (e != null)
                throw e;
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public int Store(int state)
        {
            Exception e;
            int res = store(cont, state, out e);
            if (e != null)
                throw e;
            return res;
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public void Restore(int state)
        {
            Exception e = restore(cont, state);
            if (e != null)
                throw e;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern IntPtr alloc();

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void free(IntPtr cont);

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern Exception mark(IntPtr cont);

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern int store(IntPtr cont, int state, out Exception e);

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern Exception restore(IntPtr cont, int state);
    }
}
