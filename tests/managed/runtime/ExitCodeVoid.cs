// A void Main that sets Environment.ExitCode keeps it as the exit code.
using System;

class ExitCodeVoid
{
    static void Main()
    {
        Environment.ExitCode = 7;
    }
}
