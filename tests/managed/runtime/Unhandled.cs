// An exception that nothing catches ends the process with status 1, even while other threads
// of the runtime (the finalizer's) are alive.
using System;

class Unhandled
{
    static void Main()
    {
        throw new InvalidOperationException("nobody catches this");
    }
}
