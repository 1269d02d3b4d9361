// The same program in two domains. Argument 0 is this program's own path. The root domain
// runs a copy in a child domain, which prints "child ready" and waits for a line on standard
// input; back in the root, "child returned"; a line later the child is unloaded ("unloaded"),
// and a line after that the program ends (exit 0).
using System;

namespace DomainsFixture
{
    public class Marker
    {
        public static int Touch() { return 7; }
    }

    static class Program
    {
        static int Main(string[] args)
        {
            Marker.Touch();
            if (args.Length > 1 && args[1] == "child") {
                Console.WriteLine("child ready");
                Console.ReadLine();
                return 5;
            }
            Console.WriteLine("root ready");
            AppDomain child = AppDomain.CreateDomain("second");
            int rc = child.ExecuteAssembly(args[0], null, new string[] { args[0], "child" });
            Console.WriteLine("child returned " + rc);
            Console.ReadLine();
            AppDomain.Unload(child);
            Console.WriteLine("unloaded");
            Console.ReadLine();
            return 0;
        }
    }
}
