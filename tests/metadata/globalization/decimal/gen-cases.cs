// Writes random decimal operations and the SDK runtime's results, one case a line:
//   <op> <a> <b> <result>
// a decimal written as its four words lo:mid:hi:flags in hexadecimal, the result as a decimal or
// "overflow" / "divzero"; for "round" b is the number of decimals.
using System;
using System.IO;

static class GenCases
{
    static Random rng;

    static decimal RandomDecimal()
    {
        int bits = rng.Next(1, 97);
        uint[] w = new uint[3];
        for (int i = 0; i < 3; i++)
            w[i] = (uint)rng.Next() ^ ((uint)rng.Next() << 16);
        for (int i = 0; i < 3; i++) {
            int lo = i * 32;
            if (bits <= lo) w[i] = 0;
            else if (bits < lo + 32) w[i] &= (1u << (bits - lo)) - 1;
        }
        byte scale = (byte)rng.Next(0, 29);
        return new decimal((int)w[0], (int)w[1], (int)w[2], rng.Next(2) == 1, scale);
    }

    static string Words(decimal d)
    {
        int[] b = decimal.GetBits(d);
        return string.Format("{0:x8}:{1:x8}:{2:x8}:{3:x8}", b[0], b[1], b[2], b[3]);
    }

    static void Main(string[] args)
    {
        // Optional arguments: cases per operation and seed (defaults: the checked-in table's).
        int perOp = args.Length > 0 ? int.Parse(args[0]) : 150;
        rng = new Random(args.Length > 1 ? int.Parse(args[1]) : 20261215);
        TextWriter o = Console.Out;
        string[] ops = { "add", "mul", "div", "round" };
        foreach (string op in ops) {
            for (int n = 0; n < perOp; n++) {
                decimal a = RandomDecimal();
                decimal b = RandomDecimal();
                int decimals = rng.Next(0, 29);
                string result;
                try {
                    decimal r;
                    switch (op) {
                    case "add": r = a + b; break;
                    case "mul": r = a * b; break;
                    case "div": r = a / b; break;
                    default: r = decimal.Round(a, decimals); break;
                    }
                    result = Words(r);
                } catch (OverflowException) {
                    result = "overflow";
                } catch (DivideByZeroException) {
                    result = "divzero";
                }
                o.WriteLine("{0} {1} {2} {3}", op, Words(a), op == "round" ? decimals.ToString() : Words(b), result);
            }
        }
    }
}
