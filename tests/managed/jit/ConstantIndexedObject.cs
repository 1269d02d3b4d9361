// Bounds checks on strings and arrays the JIT holds as constants (a string literal, a static
// readonly array of an initialised class): bounds-check removal reads the object's value as its
// length, and a constant object's value is its address, which proves nothing. Each case indexes
// at or past the end and must throw IndexOutOfRangeException; the in-range reads must still see
// the element. Main returns 100, or the number of the first failed case.
using System;
using System.Runtime.CompilerServices;

static class ConstantIndexedObject
{
    static readonly int[] Four = { 1, 2, 3, 4 };

    [MethodImpl(MethodImplOptions.NoInlining)] static void ToDouble(double d) { }
    [MethodImpl(MethodImplOptions.NoInlining)] static void ToLong(long v) { }
    [MethodImpl(MethodImplOptions.NoInlining)] static void ToInt(int v) { }

    // The char converted for a double parameter: the shape the random programs found.
    static void LiteralToDouble() { ToDouble((int)"1"[1]); }
    static void LiteralToLong() { ToLong("abc"[3]); }
    static void LiteralToInt() { ToInt("abc"[5]); }
    static int LiteralReturned() { return "abc"[3]; }
    static void ReadonlyArrayToDouble() { ToDouble(Four[4]); }

    static bool Throws(Action a)
    {
        try {
            a();
        } catch (IndexOutOfRangeException) {
            return true;
        }
        return false;
    }

    static int Main()
    {
        Action[] past = {
            LiteralToDouble, LiteralToLong, LiteralToInt,
            () => LiteralReturned(),
            ReadonlyArrayToDouble,
        };
        for (int i = 0; i < past.Length; i++)
            if (!Throws(past [i]))
                return 1 + i;
        if ("abc"[2] != 'c' || Four[3] != 4)
            return 20;
        return 100;
    }
}
