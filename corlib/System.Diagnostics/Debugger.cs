using System;
using System.Runtime.CompilerServices;

namespace System.Diagnostics
{
    public static class Debugger
    {
        public static bool IsAttached
        {
            get { return IsAttached_internal(); }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool IsAttached_internal();

        // The JIT compiles a call of Break by its break policy: a user breakpoint, or nothing.
        public static void Break()
        {
        }

        // True while a debugger agent runs: messages then reach its client.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool IsLogging();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Log(int level, string category, string message);
    }
}
