// The same program in two domains. Argument 0 is this program's own path. The root domain
// runs a copy in a child domain, which prints "child ready" and waits for a line on standard
// input; back in the root, "child returned"; a line later the child is unloaded ("unloaded"),
// and a line after that the program ends (exit 0).
using System;
using System.Runtime.InteropServices;

namespace DomainsFixture
{
    public class Marker
    {
        public static int Touch() { return 7; }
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

        static int Main(string[] args)
        {
            Marker.Touch();
            if (args.Length > 1 && args[1] == "child") {
                Console.WriteLine("child ready");
                WaitLine();
                return 5;
            }
            Console.WriteLine("root ready");
            AppDomain child = AppDomain.CreateDomain("second");
            int rc = child.ExecuteAssembly(args[0], null, new string[] { args[0], "child" });
            Console.WriteLine("child returned " + rc);
            WaitLine();
            AppDomain.Unload(child);
            Console.WriteLine("unloaded");
            WaitLine();
            return 0;
        }
    }
}
