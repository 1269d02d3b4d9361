// Stepping by line. Prints "ready" and waits for a line on standard input, then runs Body (the
// client stops it with a breakpoint and steps through it) and prints its result, then "done"
// (exit 0). Lines the tests stop at or step to carry marker comments.
using System;
using System.Runtime.InteropServices;

namespace StepsFixture
{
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

        public static int Callee(int x)
        {
            int r = x + 1; // @callee_first
            return r; // @callee_return
        }

        public static int Rec(int n)
        {
            if (n == 0) // @rec_test
                return 0;
            return Rec(n - 1) + 1; // @rec_call
        }

        public static void Thrower()
        {
            throw new InvalidOperationException("step"); // @throw
        }

        public static int F()
        {
            return 1; // @f
        }

        public static int G()
        {
            return 2; // @g
        }

        // A call whose result stays on the stack: a point after the call in Mid's line.
        public static int Mid() => Callee(40); // @mid

        static int bumps;

        public static void Bump()
        {
            bumps++; // @bump
        }

        // One sequence point and no successors: stepping out of Bump continues to Body.
        public static void VoidMid() => Bump(); // @void_mid

        public static int Body()
        {
            int s = 0; // @start
            for (int i = 0; i < 3; i++) { // @loop_head
                s += i; // @loop_body
            } // @loop_close
            s = Callee(s); // @call
            s = s + 1; // @no_call
            s += Rec(2); // @rec
            try { // @try
                Thrower(); // @throw_call
            } catch (InvalidOperationException) { // @catch
                s++; // @handler
            } // @catch_close
            int x = F() + G(); // @fg
            s += Mid(); // @mid_call
            s += x; // @after_mid
            VoidMid(); // @void_mid_call
            return s; // @end
        }

        public static int Main(string[] args)
        {
            Console.WriteLine("ready");
            WaitLine();
            Console.WriteLine("body " + Body());
            System.Diagnostics.Debugger.Break(); // @user_break
            Console.WriteLine("done");
            return 0;
        }
    }
}
