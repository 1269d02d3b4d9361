// Source positions in stack traces: every frame that has a file prints its method, file base name
// and line, from StackTrace(true), StackFrame(true), a caught exception's StackTrace(e, true) and
// its StackTrace text. Run by `orva --debug` with the program's ".kdx" and by `dotnet` with its
// PDB; both outputs must be the same.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.CompilerServices;

public static class StackTraces
{
    static string Frame(StackFrame f)
    {
        string file = f.GetFileName();
        if (file == null)
            return null;
        return f.GetMethod().Name + " " + Path.GetFileName(file) + ":" + f.GetFileLineNumber();
    }

    static void Print(string what, StackTrace trace)
    {
        Console.WriteLine(what);
        for (int i = 0; i < trace.FrameCount; i++) {
            string line = Frame(trace.GetFrame(i));
            if (line != null)
                Console.WriteLine("  " + line);
        }
    }

    // The positions of an exception's StackTrace text, as "file:line": both runtimes end a
    // frame with " in <path>:<line>" (one writes "line " before the number).
    static void PrintText(string what, Exception e)
    {
        Console.WriteLine(what);
        foreach (string raw in e.StackTrace.Split('\n')) {
            int at = raw.LastIndexOf(" in ");
            if (at < 0)
                continue;
            string pos = raw.Substring(at + 4).Trim().Replace(":line ", ":");
            int colon = pos.LastIndexOf(':');
            Console.WriteLine("  " + Path.GetFileName(pos.Substring(0, colon)) + pos.Substring(colon));
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Straight()
    {
        Print("straight", new StackTrace(true));
        Console.WriteLine("frame " + Frame(new StackFrame(true)));
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Lambda()
    {
        Action a = () => {
            Print("lambda", new StackTrace(true));
        };
        a();
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static IEnumerable<int> Numbers()
    {
        yield return 1;
        Print("iterator", new StackTrace(true));
        yield return 2;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Iterator()
    {
        foreach (int n in Numbers())
            Console.WriteLine("n " + n);
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void LineRegion()
    {
#line 200 "other.cs"
        Print("line region", new StackTrace(true));
#line default
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Third(int n)
    {
        if (n > 0)
            throw new InvalidOperationException("deep");
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Second(int n)
    {
        Third(n + 1);
        Console.WriteLine("not reached");
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void First(int n)
    {
        Second(n + 1);
        Console.WriteLine("not reached");
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Thrown()
    {
        try {
            First(1);
        } catch (InvalidOperationException e) {
            Print("caught", new StackTrace(e, true));
            PrintText("text", e);
        }
    }

    // The exception passes through a finally, which runs on its way; its trace keeps the frame of
    // the method with the finally at the call that threw.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Finally()
    {
        try {
            Third(1);
        } finally {
            Console.WriteLine("finally ran");
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void CatchFinally()
    {
        try {
            Finally();
        } catch (InvalidOperationException e) {
            Print("through finally", new StackTrace(e, true));
            PrintText("text", e);
        }
    }

    public static int Main()
    {
        Straight();
        Lambda();
        Iterator();
        LineRegion();
        Thrown();
        CatchFinally();
        return 0;
    }
}
