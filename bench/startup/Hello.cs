// Start-up: the smallest program that prints one line.
using System;

public static class HelloBench
{
    public static int Main()
    {
        Console.WriteLine("Hello, world");
        return 0;
    }
}
