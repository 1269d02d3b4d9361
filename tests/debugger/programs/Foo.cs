// Types whose methods come from Foo.cs (the program is compiled with its symbols): prints
// "ready" once they are loaded and ends at the next line on standard input.
using System;

namespace SourceFixture
{
    public class Foo
    {
        public int Twice(int x) { return x * 2; }
    }

    public class FooHelper
    {
        public static string Name() { return "helper"; }
    }

    static class Program
    {
        static int Main()
        {
            Foo f = new Foo();
            Console.WriteLine(FooHelper.Name() + " " + f.Twice(2));
            Console.WriteLine("ready");
            Console.ReadLine();
            return 0;
        }
    }
}
