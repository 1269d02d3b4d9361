// The main road: one line through Console, the string builders and OrvaIO.Write.
using System;

public static class Hello
{
    public static void Main()
    {
        Console.WriteLine("Hello, world!");
    }
}
