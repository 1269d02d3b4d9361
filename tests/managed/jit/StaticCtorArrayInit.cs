// Self-checking: a class whose only initialiser is an array literal (newarr, ldtoken of the data
// field, InitializeArray) is initialised once, before the loop that reads it sees a value.
// Main returns 100, or the number of the first failed case.
using System;

class Table
{
    public static int runs;
    public static readonly int[] values = Make();
    static int[] Make() { runs++; return new int[] { 4, 5, 6, -7, 1 << 20 }; }
}

class StaticCtorArrayInit
{
    public static int Main()
    {
        long sum = 0;
        for (int i = 0; i < 10000; i++)
            sum += Table.values[i % 5];
        if (Table.runs != 1)
            return 1;
        if (sum != 2000L * (4 + 5 + 6 - 7 + (1 << 20)))
            return 2;
        return 100;
    }
}
