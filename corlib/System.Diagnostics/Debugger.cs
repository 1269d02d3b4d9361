using System;

namespace System.Diagnostics
{
    public static class Debugger
    {
        // The JIT compiles a call of Break by its break policy: a user breakpoint, or nothing.
        public static void Break()
        {
        }
    }
}
