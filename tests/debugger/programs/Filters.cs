// Step filters and the debugger log. Prints "ready", waits for a line, then runs Body (the client
// stops at its first line and steps into each call) and "done" (exit 0).
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;

namespace FiltersFixture
{
    public class WithCctor
    {
        public static int Value;

        // An explicit type initializer runs at the first access, inside Body.
        static WithCctor()
        {
            Value = Init();
        }

        static int Init()
        {
            return 1; // @cctor
        }
    }

    [DebuggerStepThrough]
    public static class ThroughClass
    {
        public static int Run() { return Plain.Run(); }
    }

    [DebuggerNonUserCode]
    public static class NotMine
    {
        public static int Run() { return Plain.Run(); }
    }

    public static class Plain
    {
        public static int Run()
        {
            return 2; // @plain
        }
    }

    public static class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte[] buf, int n);

        // The next line of standard input (the core library reads none). A read that fails is
        // tried again: the agent's signals interrupt it (the tests always give a line or an end).
        static void WaitLine()
        {
            byte[] b = new byte[1];
            for (;;) {
                int n = read(0, b, 1);
                if (n == 1 && b[0] == 10 || n == 0)
                    return;
            }
        }

        [DebuggerHidden]
        static int Hidden() { return Plain.Run(); }

        [DebuggerStepThrough]
        static int Through() { return Plain.Run(); }

        public static int Body()
        {
            int s = WithCctor.Value; // @use_cctor
            s += Hidden(); // @call_hidden
            s += Through(); // @call_through
            s += ThroughClass.Run(); // @call_through_class
            s += NotMine.Run(); // @call_not_mine
            return s; // @body_end
        }

        public static int Main(string[] args)
        {
            Console.WriteLine("ready");
            WaitLine();
            Console.WriteLine("logging " + Debugger.IsLogging());
            Debugger.Log(2, null, "m");
            Console.WriteLine("body " + Body());
            Console.WriteLine("done");
            return 0;
        }
    }
}
