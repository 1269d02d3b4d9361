// Self-checking: float-to-integer conversions give the same results whether they go through
// SSE (cvttsd2si, then narrowing) or through the x87 stack. Out-of-range values truncate to
// the integer indefinite 0x80000000 before narrowing. Main returns 100, or 1 + the failed row.
static class FloatNarrowing
{
    static readonly double[] from = { 2.9, -2.9, 1e10, -1e10, 65535.5, -129.75 };
    // Columns: int, short, sbyte, ushort, byte.
    static readonly int[,] to = {
        { 2, 2, 2, 2, 2 },
        { -2, -2, -2, 65534, 254 },
        { int.MinValue, 0, 0, 0, 0 },
        { int.MinValue, 0, 0, 0, 0 },
        { 65535, -1, -1, 65535, 255 },
        { -129, -129, 127, 65407, 127 },
    };

    static int Row(int i, double d)
    {
        if ((int)d != to[i, 0] || (short)d != to[i, 1] || (sbyte)d != to[i, 2] || (ushort)d != to[i, 3] ||
            (byte)d != to[i, 4])
            return 1;
        float f = (float)d;
        if (f == d && ((int)f != to[i, 0] || (short)f != to[i, 1] || (sbyte)f != to[i, 2] ||
                       (ushort)f != to[i, 3] || (byte)f != to[i, 4]))
            return 1;
        return 0;
    }

    static int Main()
    {
        for (int i = 0; i < from.Length; i++) {
            if (Row(i, from[i]) != 0) {
                System.Console.WriteLine("row " + i + ": " + (int)from[i] + " " + (short)from[i] + " " +
                                         (sbyte)from[i] + " " + (ushort)from[i] + " " + (byte)from[i]);
                return 1 + i;
            }
        }
        return 100;
    }
}
