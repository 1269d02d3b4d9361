// Writes far more than a pipe holds to standard output. When the reader closes its end early
// (`prog | head -n 1`), the writes that follow are dropped and the program still ends normally.
using System;

class ClosedPipe
{
    static int Main()
    {
        string pad = new string('x', 100);
        for (int i = 0; i < 20000; i++)
            Console.WriteLine("line " + i + " " + pad);
        Console.Out.Write("done");
        Console.Out.WriteLine();
        return 100;
    }
}
