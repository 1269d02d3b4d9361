// Environment.Exit from a worker thread ends the process with its code while the main thread
// waits; the test checks the exit code 5.
using System;
using System.Threading;

class ExitFromWorker
{
    static int Main()
    {
        Thread worker = new Thread(() => {
            Thread.Sleep(50);
            Environment.Exit(5);
        });
        worker.Start();
        worker.Join();
        // Not reached: Exit does not return to the worker, and the process ends with it.
        Thread.Sleep(10000);
        return 1;
    }
}
