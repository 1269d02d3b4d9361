using System;

namespace System
{
    public static partial class Environment
    {
        // This runtime runs on a POSIX host only; the JIT folds the getter to a constant.
        internal static bool IsRunningOnWindows
        {
            get { return false; }
        }
    }
}
