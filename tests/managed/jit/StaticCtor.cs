// Self-checking: a static constructor runs exactly once, at the first access from inside a hot
// loop, whether that access reads or writes a field, calls a static method or creates an
// instance; a constructor that touches another class runs that one's first. A class without an
// explicit constructor (field initialisers only) is initialised once, before its value is seen.
// Main returns 100, or the number of the first failed case.
using System;

static class Log
{
    public static int step;
    public static int[] runs = new int[8];
    public static int[] firstStep = new int[8];
    public static int order;
    public static int[] rank = new int[8];

    public static void Ran(int which)
    {
        if (runs[which]++ == 0)
            firstStep[which] = step;
        rank[which] = ++order;
    }
}

class ReadField
{
    public static int value;
    static ReadField() { Log.Ran(0); value = 5; }
}

class WriteField
{
    public static int value;
    static WriteField() { Log.Ran(1); value = 1000; }
}

class CallMethod
{
    static int factor;
    static CallMethod() { Log.Ran(2); factor = 3; }
    public static int Times(int x) { return x * factor; }
}

class Instance
{
    public int v;
    static int created;
    static Instance() { Log.Ran(3); created = 10; }
    public Instance() { v = ++created; }
}

class Inner
{
    public static int seed;
    static Inner() { Log.Ran(4); seed = 11; }
}

class Outer
{
    public static int derived;
    static Outer() { Log.Ran(5); derived = Inner.seed * 2; }
}

class FieldInit
{
    public static readonly int[] table = Make();
    static int[] Make() { Log.Ran(6); int[] t = new int[3]; t[0] = 4; t[1] = 5; t[2] = 6; return t; }
}

class StaticCtor
{
    const int Loop = 20000, First = 700;

    static int Check(int which, int firstStep)
    {
        if (Log.runs[which] != 1)
            return 1;
        if (firstStep >= 0 && Log.firstStep[which] != firstStep)
            return 2;
        return 0;
    }

    public static int Main()
    {
        long sum = 0;
        for (int i = 0; i < Loop; i++) {
            Log.step = i;
            if (i >= First)
                sum += ReadField.value;
        }
        if (sum != 5L * (Loop - First) || Check(0, First) != 0)
            return 1;

        for (int i = 0; i < Loop; i++) {
            Log.step = i;
            if (i >= First + 1)
                WriteField.value += 1;
        }
        if (WriteField.value != 1000 + Loop - First - 1 || Check(1, First + 1) != 0)
            return 2;

        sum = 0;
        for (int i = 0; i < Loop; i++) {
            Log.step = i;
            if (i >= First + 2)
                sum += CallMethod.Times(i);
        }
        long expected = 0;
        for (int i = First + 2; i < Loop; i++)
            expected += 3L * i;
        if (sum != expected || Check(2, First + 2) != 0)
            return 3;

        int last = 0;
        for (int i = 0; i < Loop; i++) {
            Log.step = i;
            if (i >= First + 3)
                last = new Instance().v;
        }
        if (last != 10 + Loop - First - 3 || Check(3, First + 3) != 0)
            return 4;

        // The outer constructor starts first and finishes after the inner one.
        sum = 0;
        for (int i = 0; i < Loop; i++) {
            Log.step = i;
            if (i >= First + 4)
                sum += Outer.derived;
        }
        if (sum != 22L * (Loop - First - 4) || Check(5, First + 4) != 0 || Check(4, First + 4) != 0)
            return 5;
        if (Log.rank[4] != Log.rank[5] + 1 || Log.firstStep[4] != Log.firstStep[5])
            return 6;

        // Initialisation may happen any time before the first read, but only once.
        sum = 0;
        for (int i = 0; i < Loop; i++)
            sum += FieldInit.table[i % 3];
        if (Check(6, -1) != 0 || sum != (Loop / 3) * 15L + 4 + 5)
            return 7;
        return 100;
    }
}
