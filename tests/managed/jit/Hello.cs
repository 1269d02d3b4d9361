// The milestone: one line through the class library's console.
using System;

class Hello
{
    static void Main()
    {
        Console.WriteLine("Hello, world!");
    }
}
