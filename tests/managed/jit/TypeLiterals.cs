// Self-checking: type literals and array initialisers from static data. Main returns 100, or the
// number of the first failed case.
using System;

class Shape { }
class Circle : Shape { }
struct Point { }

class TypeLiterals
{
    static Type Of<T>() { return typeof(T); }

    static Type Pick(int i)
    {
        if (i == 0) return typeof(int);
        if (i == 1) return typeof(string);
        return typeof(Circle);
    }

    static int Main()
    {
        if (typeof(int) != typeof(int)) return 1;
        if (typeof(int) == typeof(long)) return 2;
        if ((object)typeof(Shape) != (object)typeof(Shape)) return 3;
        if (typeof(Shape) == typeof(Circle)) return 4;
        if (new Circle().GetType() != typeof(Circle)) return 5;
        if ("s".GetType() != typeof(string)) return 6;
        if (Pick(0) != typeof(int) || Pick(1) != typeof(string) || Pick(2) != typeof(Circle)) return 7;
        if (typeof(Point) == typeof(Shape) || typeof(Point) != typeof(Point)) return 8;
        object boxed = 5;
        if (boxed.GetType() != typeof(int)) return 9;
        if (Of<string>() != typeof(string)) return 17;
        if (Of<Circle>() == typeof(Shape)) return 18;
        if (Of<int>() != typeof(int)) return 19;

        int[] primes = new int[] { 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37 };
        if (primes.Length != 12) return 10;
        int sum = 0;
        for (int i = 0; i < primes.Length; i++)
            sum += primes[i];
        if (sum != 197) return 11;
        if (primes[0] != 2 || primes[11] != 37 || primes[6] != 17) return 12;

        long[] wide = new long[] { 1L, -1L, 1L << 40, long.MaxValue, long.MinValue, 42L };
        if (wide[2] != 1099511627776L || wide[3] != long.MaxValue || wide[4] != long.MinValue || wide[5] != 42) return 13;
        byte[] bytes = new byte[] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 250 };
        int bsum = 0;
        foreach (byte b in bytes)
            bsum += b;
        if (bsum != 295) return 14;
        char[] word = new char[] { 'o', 'r', 'v', 'a', '!', '?', '.' };
        if (new string(word, 0, 4) != "orva") return 15;
        double[] reals = new double[] { 0.5, 1.5, 2.25, -3.0, 8.0 };
        if (reals[2] != 2.25 || reals[3] != -3.0) return 16;
        return 100;
    }
}
