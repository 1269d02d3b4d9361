// Calls made by a client into the stopped program. Prints "ready" and waits for a line on
// standard input, so that the client sets its breakpoint on Stop before it runs; then stops
// there, and when resumed prints "stop returned", "done" and exits 0. A worker thread counts while
// the program runs. The methods the tests invoke print nothing unless said.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace InvokeFixture
{
    public struct Counter
    {
        public int n;

        public void Bump(int by)
        {
            n += by;
        }

        public static int Twice(int x)
        {
            return 2 * x;
        }
    }

    public interface IShape
    {
        int Area();
    }

    public class Square : IShape
    {
        public int side;

        public Square(int side)
        {
            this.side = side;
        }

        public int Area()
        {
            return side * side;
        }

        public override string ToString()
        {
            return "Square " + side;
        }
    }

    public abstract class Shape
    {
        public Shape()
        {
        }
    }

    public static class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte[] buf, int n);

        static volatile int progress;
        static volatile bool stopping;
        static int sink;

        static void WaitLine()
        {
            byte[] b = new byte[1];
            for (;;) {
                int n = read(0, b, 1);
                if (n == 1 && b[0] == 10 || n == 0)
                    return;
            }
        }

        static void Work()
        {
            while (!stopping) {
                progress++;
                Thread.Sleep(1);
            }
        }

        public static int Progress()
        {
            return progress;
        }

        public static void Pause(int ms)
        {
            Thread.Sleep(ms);
        }

        public static int Add(int a, int b)
        {
            return a + b;
        }

        public static Square MakeSquare(int side)
        {
            return new Square(side);
        }

        public static Counter MakeCounter(int n)
        {
            Counter c;
            c.n = n;
            return c;
        }

        public static bool IsText(string s, int which)
        {
            return s == (which == 0 ? "Square 4" : "boom");
        }

        public static string Message(Exception e)
        {
            return e.Message;
        }

        public static void Update(ref int a, ref string s, int b)
        {
            a += b;
            s = s + "!";
        }

        public static int? Maybe(int x)
        {
            if (x < 0)
                return null;
            return x;
        }

        public static int Throw()
        {
            throw new InvalidOperationException("boom");
        }

        public static int Inside(int x)
        {
            int y = x + 1; // @inside
            return y;
        }

        // An armed breakpoint and a throw, both met silently with INVOKE_NO_BREAKPOINTS.
        public static int Guarded()
        {
            int r = Inside(1);
            try {
                Throw();
            } catch (InvalidOperationException) {
                r += 10;
            }
            return r;
        }

        public static int SpinTight()
        {
            Console.WriteLine("spin tight");
            int i = 0;
            for (;;)
                i++;
        }

        static void Tick()
        {
            sink++;
        }

        public static int SpinCalls()
        {
            Console.WriteLine("spin calls");
            for (;;)
                Tick();
        }

        static void Stop()
        {
            sink = 1; // @stop
        }

        public static int Main(string[] args)
        {
            // Loaded now, so that the client finds them by name.
            Type[] known = { typeof(Counter), typeof(Square), typeof(Shape), typeof(IShape) };
            if (known.Length != 4)
                return 1;
            Thread worker = new Thread(Work);
            worker.Start();
            while (progress == 0)
                Thread.Sleep(1);
            Console.WriteLine("ready");
            WaitLine();
            Stop();
            Console.WriteLine("stop returned");
            stopping = true;
            worker.Join();
            Console.WriteLine("done");
            return 0;
        }
    }
}
