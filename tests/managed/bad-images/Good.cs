// The seed of the damaged images: a program that prints one line and exits with 0.
using System;

public static class Good
{
    public static int Main()
    {
        Console.WriteLine("good");
        return 0;
    }
}
