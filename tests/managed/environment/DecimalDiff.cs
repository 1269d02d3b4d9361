// Differential: decimal arithmetic, rounding, conversions and parsing printed a line per case.
using System;

class DecimalDiff
{
    static string Try(Func<decimal> f)
    {
        try {
            return f().ToString();
        } catch (OverflowException) {
            return "overflow";
        } catch (DivideByZeroException) {
            return "divide by zero";
        }
    }

    static void Main()
    {
        decimal[] values = {
            0m, 1m, -1m, 0.5m, -2.5m, 3.5m, 1.10m, 100m, 0.001m, 123456789.123456789m,
            79228162514264337593543950335m, -79228162514264337593543950335m, 0.0000000000000000000000000001m,
            7.9228162514264337593543950335m, 1e10m, 33.333m, -0.75m, 12345678901234567890m
        };
        foreach (decimal a in values) {
            Console.WriteLine("value " + a + " round " + decimal.Round(a) + " round2 " + decimal.Round(a, 2)
                              + " floor " + decimal.Floor(a) + " truncate " + decimal.Truncate(a)
                              + " negate " + (-a));
            foreach (decimal b in values) {
                decimal x = a, y = b;
                Console.WriteLine(a + " " + b + ": " + Try(() => x + y) + " " + Try(() => x - y) + " "
                                  + Try(() => x * y) + " " + Try(() => x / y) + " " + decimal.Compare(x, y));
            }
        }
        decimal[] moderate = { 7m, -7m, 7.5m, 2m, -2m, 1.50m, 0.3m, 1234.5678m, -0.001m,
                               79228162514264337593543950335m, -12345678901234567890.123456789m,
                               0.0000000000000000000000000003m, 3.0000000000000000000000000001m };
        foreach (decimal a in moderate)
            foreach (decimal b in moderate) {
                decimal x = a, y = b;
                Console.WriteLine(a + " % " + b + " = " + Try(() => x % y));
            }
        long[] longs = { 0, 1, -1, 1234567890123456789, -9223372036854775808, 9223372036854775807 };
        foreach (long l in longs) {
            decimal d = l;
            Console.WriteLine("long " + l + " " + d + " " + (long)d + " " + (d / 7m));
        }
        string[] texts = { "0", "1.50", "-0.001", "79228162514264337593543950335", "0.00000000000000000000000000015",
                           "1.0000000000000000000000000000005", "123456789012345678901234567.89" };
        foreach (string t in texts)
            Console.WriteLine("parse " + t + " " + decimal.Parse(t));
        double[] doubles = { 0.1, 0.6, 6.0, 1234.5678, 1e-5, 123456789012345678.0, -3.75 };
        for (int i = 0; i < doubles.Length; i++)
            Console.WriteLine("from double " + i + " " + (decimal)doubles[i]);
    }
}
