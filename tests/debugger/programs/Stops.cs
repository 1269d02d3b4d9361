// Breakpoints and event matching. Prints "ready" and waits for a line on standard input before
// each stage, so that the client sets its requests before the code runs (and compiles):
//   Stops.exe <own path>          stage 1: Square, the generic Id over int and string, Loop, A;
//                                 stage 2: Square in a second domain; stage 3: two threads
//                                 through Shared, one after the other; stage 4: a thread
//                                 through Hot until the next line, then "hot ok" (every pass
//                                 counted) and "done" (exit 0)
//   Stops.exe <own path> child    Square once (the second domain's run)
// Lines the tests stop at carry marker comments.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace StopsFixture
{
    public static class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte[] buf, int n);

        static int counter;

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

        public static int Square(int x)
        {
            int y = x * x; // @square
            return y; // @square_ret
        }

        public static T Id<T>(T v)
        {
            return v; // @id
        }

        public static void Loop()
        {
            for (int i = 0; i < 5; i++) {
                counter += i; // @loop
            }
        }

        public static int A()
        {
            return B() + 1;
        }

        public static int B()
        {
            return 41;
        }

        public static void Shared(int who)
        {
            counter += who; // @shared
        }

        static void Twice(object who)
        {
            int w = (int)who;
            Shared(w);
            Shared(w);
        }

        static volatile bool stop;
        static int passes;
        static long hotSum;

        public static void Hot(int i)
        {
            hotSum += i; // @hot
        }

        static void HotLoop()
        {
            while (!stop) {
                Hot(passes);
                passes++;
            }
        }

        public static int Main(string[] args)
        {
            if (args.Length > 1 && args[1] == "child") {
                Console.WriteLine("child " + Square(5));
                return 3;
            }
            Console.WriteLine("ready");
            WaitLine();
            Console.WriteLine("square " + Square(3));
            Console.WriteLine("id " + Id<int>(7) + " " + Id<string>("s"));
            Loop();
            Console.WriteLine("a " + A() + " counter " + counter);

            Console.WriteLine("ready");
            WaitLine();
            AppDomain child = AppDomain.CreateDomain("second");
            Console.WriteLine("child returned " + child.ExecuteAssembly(args[0], null, new string[] { args[0], "child" }));

            Console.WriteLine("ready");
            WaitLine();
            Thread t1 = new Thread(Twice);
            t1.Start(1);
            t1.Join();
            Thread t2 = new Thread(Twice);
            t2.Start(2);
            t2.Join();
            Console.WriteLine("threads " + counter);

            Thread hot = new Thread(HotLoop);
            hot.Start();
            Console.WriteLine("ready");
            WaitLine();
            stop = true;
            hot.Join();
            // Every pass added its index: a breakpoint that corrupted the loop shows here.
            Console.WriteLine(hotSum == (long)passes * (passes - 1) / 2 ? "hot ok" : "hot bad " + passes + " " + hotSum);
            Console.WriteLine("done");
            return 0;
        }
    }
}
