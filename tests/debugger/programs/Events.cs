// The runtime's events. Prints "ready" and waits for a line on standard input before each stage:
//   1. UseA (loads LibA.dll) and Loaded, "ready", UseB (loads LibB.dll)
//   2. a thread started and joined
//   3. exceptions: an ArgumentException caught here, an InvalidOperationException caught here,
//      a FormatException caught inside LibB, one stopped in a filter
//   4. a second domain that runs this program with "child" (it loads LibA and Loaded, and LibC.dll
//      by path, which throws and catches a ChildError), unloaded (LibC.dll with it, which only the
//      child held); then the root loads LibC.dll anew and it throws and catches a ChildError again
//   5. with "uncaught" as the second argument an uncaught InvalidOperationException ends the
//      program; else "done" (exit 0)
using System;
using System.Runtime.InteropServices;
using System.Threading;
using EventsLibA;
using EventsLibB;
using System.Reflection;

namespace EventsFixture
{
    public class Loaded
    {
        public static int Touch()
        {
            return 4; // @touch
        }
    }

    public class Other
    {
        public static int Touch() { return 5; }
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

        static int UseA() { return A.Touch(); }

        static int UseB() { return B.Touch(); }

        // Main names no library type itself: each library loads with the first method that does.
        static int Inside() { return B.CatchInside(); }

        static void Work() { Console.WriteLine("thread ran"); }

        // LibC.dll, next to this program, loaded by path: no reference of this image holds it.
        static void ThrowChildError(string program, string caught)
        {
            Assembly lib = Assembly.LoadFrom(program.Substring(0, program.LastIndexOf('/') + 1) + "LibC.dll");
            lib.GetType("EventsLibC.Thrower").GetMethod("Run").Invoke(null, new object[] { caught });
        }

        static bool Accept(Exception e)
        {
            return e.Message == "filtered"; // @filter
        }

        public static void Throw(Exception e)
        {
            throw e; // @throw
        }

        public static int Main(string[] args)
        {
            if (args.Length > 1 && args[1] == "child") {
                Console.WriteLine("child " + UseA() + " " + Loaded.Touch());
                ThrowChildError(args[0], "child caught");
                return 3;
            }
            Console.WriteLine("ready");
            WaitLine();
            Console.WriteLine("a " + UseA() + " " + Loaded.Touch());
            Console.WriteLine("ready");
            WaitLine();
            Console.WriteLine("b " + UseB());

            Console.WriteLine("ready");
            WaitLine();
            Thread t = new Thread(Work);
            t.Start();
            t.Join();
            Console.WriteLine("joined");

            Console.WriteLine("ready");
            WaitLine();
            try { Throw(new ArgumentException("one")); } catch (ArgumentException) { Console.WriteLine("caught one"); }
            try { Throw(new InvalidOperationException("two")); } catch (InvalidOperationException) { Console.WriteLine("caught two"); }
            Console.WriteLine("inside " + Inside());
            try {
                Throw(new InvalidOperationException("filtered"));
            } catch (InvalidOperationException e) when (Accept(e)) {
                Console.WriteLine("caught filtered");
            }

            Console.WriteLine("ready");
            WaitLine();
            AppDomain child = AppDomain.CreateDomain("second");
            Console.WriteLine("child returned " + child.ExecuteAssembly(args[0], null, new string[] { args[0], "child" }));
            AppDomain.Unload(child);
            Console.WriteLine("unloaded " + Other.Touch()); // @unloaded
            ThrowChildError(args[0], "root caught");

            if (args.Length > 1 && args[1] == "uncaught")
                Throw(new InvalidOperationException("uncaught"));
            Console.WriteLine("done");
            return 0;
        }
    }
}
