// An explicit cast of a double expression to double rounds it to double: the value leaves the
// floating-point register's wider exponent range, so a product past the largest double becomes
// infinity and one below the smallest becomes zero before the next operation uses it. Main
// returns 100, or the number of the first failed case.
using System;

static class DoubleCastRounds
{
    static double max = double.MaxValue, min = double.MinValue, tiny = 1e-200, huge = 1e300;
    static float fmax = float.MaxValue;

    static int Main()
    {
        double over = ((double)(max * 4.0)) / 8.0;
        if (over != double.PositiveInfinity)
            return 1;
        double under = ((double)(min * 4.0)) / 8.0;
        if (under != double.NegativeInfinity)
            return 2;
        // The shape the random programs found: infinity minus zero, then a remainder.
        double rem = ((double)(((double)(min % min)) - ((double)(min * min)))) % min;
        if (!double.IsNaN(rem))
            return 3;
        double gone = ((double)(tiny * tiny)) * huge;
        if (gone != 0.0)
            return 4;
        // Nested casts and a cast that changes nothing.
        double twice = ((double)((double)(huge * huge) - huge)) / huge;
        if (twice != double.PositiveInfinity)
            return 5;
        double exact = ((double)(huge * 2.0)) / 4.0;
        if (exact != 5e299)
            return 6;
        // The same for float.
        float fover = ((float)(fmax * 4f)) / 8f;
        if (fover != float.PositiveInfinity)
            return 7;
        return 100;
    }
}
