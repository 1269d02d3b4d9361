using System;

namespace System.Threading
{
    public static partial class Interlocked
    {
        // A full fence; the JIT replaces the call by one barrier instruction.
        public static void MemoryBarrier()
        {
            Thread.MemoryBarrier();
        }
    }
}
