// Waits for agents: says "ready", then runs until the file named by its argument exists (at
// most a minute) and ends with status 3, so a test sees it finish on its own terms. The class
// library reads no standard input, so a file is the signal.
using System;
using System.IO;
using System.Threading;

class Waiter
{
    static int Main(string[] args)
    {
        Console.WriteLine("ready");
        for (int i = 0; i < 600 && !File.Exists(args[0]); i++)
            Thread.Sleep(100);
        Console.WriteLine("done");
        return 3;
    }
}
