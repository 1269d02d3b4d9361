// Convert.ToInt32 of double and float: halves round to the even neighbour; NaN, infinities and
// values that round outside Int32 throw OverflowException.
using System;

class ConvertRounding
{
    static void Show(string label, Func<int> convert)
    {
        try {
            Console.WriteLine(label + " -> " + convert());
        } catch (OverflowException e) {
            Console.WriteLine(label + " -> " + e.GetType().Name + ": " + e.Message);
        }
    }

    static int Main()
    {
        double[] doubles = {
            0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 2.4999999999999996, 2.5000000000000004,
            -7.49, 7.51, double.Epsilon, 2147483647.0, 2147483647.4999998, 2147483647.5,
            2147483648.0, -2147483648.0, -2147483648.5, -2147483648.5000005, 1e10, -1e10,
            double.NaN, double.PositiveInfinity, double.NegativeInfinity, double.MaxValue,
        };
        for (int i = 0; i < doubles.Length; i++) {
            double d = doubles[i];
            Show("double[" + i + "]", () => Convert.ToInt32(d));
        }
        float[] floats = {
            2.5f, 3.5f, -3.5f, 0.49999997f, 16777217f, 2147483520f, 2147483648f, -2147483648f,
            -2147483904f, float.NaN, float.PositiveInfinity,
        };
        for (int i = 0; i < floats.Length; i++) {
            float f = floats[i];
            Show("float[" + i + "]", () => Convert.ToInt32(f));
        }
        return 0;
    }
}
