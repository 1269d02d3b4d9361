// Types whose methods come from Foo.cs (the program is compiled with its symbols): prints
// "ready" once they are loaded and ends at the next line on standard input.
using System;
using System.Runtime.InteropServices;

namespace SourceFixture
{
    public class Foo
    {
        public int Twice(int x) { return x * 2; }
    }

    public class FooHelper
    {
        public static string Name() { return "helper"; }
    }

    static class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte[] buf, int n);

        // The next line of standard input (the core library reads none).
        static void WaitLine()
        {
            byte[] b = new byte[1];
            while (read(0, b, 1) == 1 && b[0] != 10) { }
        }

        static int Main()
        {
            Foo f = new Foo();
            Console.WriteLine(FooHelper.Name() + " " + f.Twice(2));
            Console.WriteLine("ready");
            WaitLine();
            return 0;
        }
    }
}
