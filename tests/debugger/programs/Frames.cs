// Frames and their variables. Prints "ready" and waits for a line on standard input before each
// stage (the wait itself is a thread blocked in a native call):
//   stage 0: a second thread blocks in a native lock the main thread holds, until the next line
//   stage 1: a struct method, a class method, a shared generic method, a static method with
//            narrow locals, a by-reference parameter and a caller's local, a by-reference local
//            still null; "after ..." shows what the client wrote
//   stage 2: Jumps, whose lines the client moves between; "done" (exit 0)
// Lines the tests stop at carry marker comments.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace FramesFixture
{
    public struct Point
    {
        public int X, Y;

        public int Sum()
        {
            int s = X + Y;
            Console.WriteLine("sum " + s); // @point_sum
            return s;
        }
    }

    public class Box
    {
        public int V;

        public int Get(int add)
        {
            int r = V + add;
            Console.WriteLine("get " + r); // @box_get
            return r;
        }
    }

    public static class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte[] buf, int n);

        // The next line of standard input; a read the agent's signals interrupt is tried again.
        static void WaitLine()
        {
            byte[] b = new byte[1];
            for (;;) {
                int n = read(0, b, 1);
                if (n == 1 && b[0] == 10 || n == 0)
                    return;
            }
        }

        // A lock no signal breaks: the thread stays in the native call until the owner lets go.
        [DllImport("libpthread.so.0")] static extern int pthread_mutex_lock(byte[] m);
        [DllImport("libpthread.so.0")] static extern int pthread_mutex_unlock(byte[] m);
        static byte[] mutex = new byte[64];

        static void Blocked(int mark)
        {
            int held = mark;
            pthread_mutex_lock(mutex); // @blocked
            pthread_mutex_unlock(mutex);
            Console.WriteLine("blocked " + held);
        }

        static void BlockedEntry()
        {
            Blocked(7);
        }

        public static T Keep<T>(T v) where T : class
        {
            T copy = v;
            Console.WriteLine("keep " + copy); // @keep
            return copy;
        }

        public static int Mix(int a, ref int r, string s)
        {
            sbyte n1 = -5;
            short n2 = -300;
            int sum = 0;
            for (int i = 0; i < a; i++)
                sum += i + n1 + n2;
            Console.WriteLine("mix " + n1 + " " + n2 + " " + sum + " " + r + " " + s); // @mix
            return sum;
        }

        public static int RefNull(int[] arr)
        {
            ref int slot = ref arr[0]; // @refnull
            Console.WriteLine("slot " + slot);
            return slot;
        }

        static void Variables()
        {
            int before = 11;
            int r = 2;
            Point p = new Point { X = 3, Y = 4 };
            int ps = p.Sum();
            Box b = new Box { V = 5 };
            int bg = b.Get(6);
            string k = Keep("kept");
            Mix(4, ref r, "s");
            int rn = RefNull(new int[] { 1 });
            Console.WriteLine("after " + before + " " + r + " " + ps + " " + bg + " " + k + " " + rn);
        }

        static void Jumps()
        {
            int n = 0;
            Console.WriteLine("jump a"); // @jump_a
            n++;
            Console.WriteLine("jump b " + n); // @jump_b
            Console.WriteLine("jump c"); // @jump_c
            try {
                Console.WriteLine("jump try " + n); // @jump_try
            } catch (Exception) {
                Console.WriteLine("jump catch"); // @jump_catch
            } finally {
                Console.WriteLine("jump finally"); // @jump_finally
            }
            Console.WriteLine("jump end"); // @jump_end
        }

        static void Ready()
        {
            Console.WriteLine("ready");
            WaitLine();
        }

        public static int Main(string[] args)
        {
            int stage = 1;
            pthread_mutex_lock(mutex);
            Thread blocked = new Thread(BlockedEntry);
            blocked.Start();
            Ready();
            pthread_mutex_unlock(mutex);
            blocked.Join();
            Variables();
            stage++;
            Ready();
            Jumps();
            Console.WriteLine("done " + stage);
            return 0;
        }
    }
}
