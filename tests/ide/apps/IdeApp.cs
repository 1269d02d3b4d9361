// What the IDE sees of an app: a line on standard output, one through NSLog, and the message of a
// failed cast (detailed only while the debugger's cast option is on).
using System;
using System.Runtime.InteropServices;

class Box
{
}

static class IdeApp
{
    [DllImport("__Internal", CharSet = CharSet.Unicode)]
    static extern void tovik_log(string message);

    static void Main()
    {
        Console.WriteLine("app: stdout line");
        tovik_log("app: nslog line");
        object o = "text";
        try {
            Box b = (Box) o;
            Console.WriteLine("cast: none " + b);
        } catch (InvalidCastException e) {
            Console.WriteLine("cast: " + e.Message);
        }
        Console.WriteLine("app: done");
    }
}
