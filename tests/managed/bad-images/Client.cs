// Calls into Lib.dll, which the fixtures leave missing or damaged: the call site's method
// raises FileNotFoundException or BadImageFormatException, which Main can catch ("caught", exit
// 0) or leave unhandled (exit 1). CallLib is not inlined: its failure must reach Main's handler.
// With "inlined", CallLibInlined is inlined into CatchInlined, whose handler must see the same.
// With "twice", two methods reach Lib one after the other: the second must see the same failure
// as the first.
using System;
using System.IO;
using System.Runtime.CompilerServices;

public static class Client
{
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int CallLib() { return Lib.Answer(); }

    static int CallLibInlined() { return Lib.Answer(); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int CallLibAgain() { return Lib.Answer() + 1; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static string Caught(bool again)
    {
        try {
            if (again)
                CallLibAgain();
            else
                CallLib();
        } catch (Exception e) {
            return e.GetType().Name;
        }
        return null;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static string CatchInlined()
    {
        try {
            CallLibInlined();
        } catch (Exception e) {
            return e.GetType().Name;
        }
        return null;
    }

    public static int Main(string[] args)
    {
        if (args.Length == 0)
            return CallLib() == 42 ? 0 : 2;
        if (args[0] == "twice") {
            Console.WriteLine("caught " + Caught(false) + ", then " + Caught(true));
            return 0;
        }
        if (args[0] == "inlined") {
            string caught = CatchInlined();
            if (caught == null)
                return 3;
            Console.WriteLine("caught " + caught);
            return 0;
        }
        try {
            CallLib();
        } catch (FileNotFoundException) {
            Console.WriteLine("caught FileNotFoundException");
            return 0;
        } catch (BadImageFormatException) {
            Console.WriteLine("caught BadImageFormatException");
            return 0;
        }
        return 3;
    }
}
