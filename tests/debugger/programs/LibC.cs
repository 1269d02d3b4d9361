// The third library of Events.exe, loaded by path and never referenced, so that the child domain
// holds it alone and unloading that domain unloads it.
using System;

namespace EventsLibC
{
    public class ChildError : Exception
    {
    }

    public static class Thrower
    {
        public static void Run(string caught)
        {
            try { throw new ChildError(); } catch (ChildError) { Console.WriteLine(caught); }
        }
    }
}
