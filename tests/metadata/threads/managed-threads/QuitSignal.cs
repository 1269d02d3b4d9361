// Sleeps for a while after saying it is ready, so that the test can send SIGQUIT to the
// emulator's process meanwhile; a named thread is parked so that the dump has a block to print.
// The class library has no input to wait on: the sleep is generous instead.
using System;
using System.Threading;

class QuitSignal
{
    static int Main()
    {
        Thread parked = new Thread(() => { while (true) Thread.Sleep(1000); });
        parked.Name = "parked";
        parked.IsBackground = true;
        parked.Start();
        Console.WriteLine("ready");
        for (int i = 0; i < 150; i++)
            Thread.Sleep(100);
        Console.WriteLine("still running");
        return 100;
    }
}
