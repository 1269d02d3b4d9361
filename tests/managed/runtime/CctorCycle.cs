// Two type initialisers that read each other's fields: touching First runs First's initialiser,
// which runs Second's; Second sees First still at its default, and neither runs twice.
// Returns 100, or the number of the first failed case.
using System;

static class Trace
{
    public static int Order;
    public static int FirstRuns;
    public static int SecondRuns;
}

class First
{
    public static int Value;
    static First()
    {
        Trace.FirstRuns++;
        Trace.Order = Trace.Order * 10 + 1;
        Value = Second.Value + 1;
    }
}

class Second
{
    public static int Value;
    static Second()
    {
        Trace.SecondRuns++;
        Trace.Order = Trace.Order * 10 + 2;
        Value = First.Value + 10;
    }
}

class CctorCycle
{
    static int Main()
    {
        if (Trace.Order != 0) return 1;
        int first = First.Value;
        if (Trace.Order != 12) return 2;
        if (first != 11) return 3;
        if (Second.Value != 10) return 4;
        if (First.Value != 11 || Second.Value != 10) return 5;
        if (Trace.FirstRuns != 1 || Trace.SecondRuns != 1) return 6;
        return 100;
    }
}
