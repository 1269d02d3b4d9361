// Decimal conversions truncate toward zero, failures raise the class library's exceptions, and
// the operators keep scales as the arithmetic defines them.
using System;

class DecimalChecks
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL " + what);
        }
    }

    static void Same(string got, string want, string what)
    {
        Check(got == want, what + ": " + got + " (want " + want + ")");
    }

    static decimal V(decimal d)
    {
        return d;
    }

    static bool Throws<T>(Func<decimal> f) where T : Exception
    {
        try {
            f();
        } catch (T) {
            return true;
        }
        return false;
    }

    static int Main()
    {
        // Through variables: the compiler folds conversions of constants itself.
        decimal p27 = 2.7m, m27 = -2.7m, m09 = -0.9m, top = 18446744073709551615.9m;
        Check((long)p27 == 2, "(long)2.7m");
        Check((long)m27 == -2, "(long)-2.7m");
        Check((int)m09 == 0, "(int)-0.9m");
        Check((ulong)top == ulong.MaxValue, "(ulong) of the largest value plus 0.9");
        decimal big = 9223372036854775808m, minusOne = -1m;
        bool overflow = false;
        try {
            long l = (long)big;
        } catch (OverflowException) {
            overflow = true;
        }
        Check(overflow, "(long)2^63 overflows");
        overflow = false;
        try {
            uint u = (uint)minusOne;
        } catch (OverflowException) {
            overflow = true;
        }
        Check(overflow, "(uint)-1 overflows");

        decimal max = decimal.MaxValue;
        Check(Throws<OverflowException>(() => max + V(1m)), "MaxValue + 1");
        Check(Throws<OverflowException>(() => max * V(2m)), "MaxValue * 2");
        decimal zero = 0m;
        Check(Throws<DivideByZeroException>(() => V(1m) / zero), "1 / 0");
        Check(Throws<DivideByZeroException>(() => V(1m) % zero), "1 % 0");

        // V keeps the compiler from folding constant decimal arithmetic.
        Same((V(1.0m) + V(2.00m)).ToString(), "3.00", "1.0 + 2.00");
        Same((V(1m) / V(3m)).ToString(), "0.3333333333333333333333333333", "1 / 3");
        Same((V(7m) / V(7m)).ToString(), "1", "7 / 7");
        Same((V(1.00m) / V(1m)).ToString(), "1.00", "1.00 / 1");
        Same((V(0.00m) / V(-3m)).ToString(), "0.00", "0.00 / -3");
        Same((V(-7m) % V(2m)).ToString(), "-1", "-7 % 2");
        Same((V(7.5m) % V(-2m)).ToString(), "1.5", "7.5 % -2");
        Same((V(2.50m) * V(4m)).ToString(), "10.00", "2.50 * 4");
        Same(decimal.Round(2.5m).ToString(), "2", "Round 2.5");
        Same(decimal.Round(3.5m).ToString(), "4", "Round 3.5");
        Same(decimal.Floor(-1.5m).ToString(), "-2", "Floor -1.5");
        Same(decimal.Truncate(-1.5m).ToString(), "-1", "Truncate -1.5");
        Same(decimal.Parse("-00123.4500").ToString(), "-123.4500", "Parse");
        Same(new decimal(0.6).ToString(), "0.6", "decimal(0.6)");
        Check((double)V(0.1m) == 0.1, "(double)0.1m");
        Check(V(1.0m) == V(1.00m) && V(1.0m).GetHashCode() == V(1.00m).GetHashCode(), "1.0 equals 1.00");
        Check(V(-0m) == V(0m), "-0 equals 0");
        Check(decimal.Compare(V(-5m), V(-3m)) < 0 && V(2m) > V(1.99m) && V(1.99m) <= V(2m), "comparisons");
        decimal counter = 0.1m;
        counter++;
        Same(counter.ToString(), "1.1", "increment");

        if (failures == 0)
            Console.WriteLine("decimal checks passed");
        return failures == 0 ? 100 : 1;
    }
}
