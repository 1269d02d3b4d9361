// The saved exe's shape in C#: three lines, exit code 7.
using System;

namespace Hello
{
    public static class Program
    {
        public static int Main(string[] args)
        {
            Console.WriteLine("saved exe: hello");
            Console.WriteLine("2 + 3 = " + (2 + 3));
            Console.WriteLine("bye");
            return 7;
        }
    }
}
