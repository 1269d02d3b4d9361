// An UnhandledException handler runs for an exception that escapes Main and sees IsTerminating;
// it ends the process itself with 100 (2 on wrong arguments), so status 1 means it never ran.
using System;

class UnhandledHandler
{
    static void OnUnhandled(object sender, UnhandledExceptionEventArgs e)
    {
        if (!e.IsTerminating || !(e.ExceptionObject is InvalidOperationException))
            Environment.Exit(2);
        Environment.Exit(100);
    }

    static void Main()
    {
        AppDomain.CurrentDomain.UnhandledException += OnUnhandled;
        throw new InvalidOperationException("nobody catches this");
    }
}
