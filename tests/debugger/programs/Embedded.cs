// The managed half of the embedding host (host.c): Work prints how often it ran.
using System;

public static class Embedded
{
    static int calls;

    public static void Work()
    {
        calls++; // @work
        Console.WriteLine("work " + calls);
    }
}
