// Integer text without a provider, written before anything else asks for the current culture:
// every integer type at its edges and around the 32-bit and nine-digit boundaries, through
// ToString(), "D", "G" and a width, and Console.Write; then the same once the culture exists.
using System;
using System.Globalization;

class IntegerTextDiff
{
    static readonly long[] signedValues = {
        long.MinValue, long.MinValue + 1, -4294967296L, -4294967295L, int.MinValue, -1000000000, -999999999,
        -10, -1, 0, 1, 9, 10, 999999999, 1000000000, int.MaxValue, 4294967295L, 4294967296L,
        999999999999999999L, 1000000000000000000L, long.MaxValue
    };

    static readonly ulong[] unsignedValues = {
        0, 1, 4294967295UL, 4294967296UL, 1000000000000000000UL, 10000000000000000000UL, ulong.MaxValue
    };

    static void Signed(long v)
    {
        Console.WriteLine("long " + v.ToString() + " " + v.ToString("D") + " " + v.ToString("G") + " " + v.ToString("d25") + " " + v.ToString("D1"));
        if (v >= int.MinValue && v <= int.MaxValue) {
            int i = (int)v;
            Console.Write(i);
            Console.WriteLine(" int " + i.ToString() + " " + i.ToString("D12") + " " + i.ToString(""));
        }
        if (v >= short.MinValue && v <= short.MaxValue)
            Console.WriteLine("short " + ((short)v).ToString() + " " + ((short)v).ToString("D6"));
        if (v >= sbyte.MinValue && v <= sbyte.MaxValue)
            Console.WriteLine("sbyte " + ((sbyte)v).ToString() + " " + ((sbyte)v).ToString("G"));
    }

    static void Unsigned(ulong v)
    {
        Console.WriteLine("ulong " + v.ToString() + " " + v.ToString("D22"));
        if (v <= uint.MaxValue)
            Console.WriteLine("uint " + ((uint)v).ToString() + " " + ((uint)v).ToString("D"));
        if (v <= ushort.MaxValue)
            Console.WriteLine("ushort " + ((ushort)v).ToString() + " byte " + ((byte)v).ToString());
    }

    static int Main()
    {
        // First of all: nothing has built the culture yet.
        Console.WriteLine(-12345);
        foreach (long v in signedValues)
            Signed(v);
        foreach (ulong v in unsignedValues)
            Unsigned(v);
        Console.WriteLine("sign [" + NumberFormatInfo.CurrentInfo.NegativeSign + "] " + (-7).ToString() + " " +
                          (-7).ToString(CultureInfo.InvariantCulture) + " " + (-7L).ToString("D3", CultureInfo.InvariantCulture));
        foreach (long v in signedValues)
            Signed(v);
        return 0;
    }
}
