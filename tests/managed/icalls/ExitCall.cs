// Environment.Exit from Main ends the process at once with its code.
using System;

public static class ExitCall
{
    public static void Main()
    {
        Environment.Exit(5);
        Console.WriteLine("not reached");
    }
}
