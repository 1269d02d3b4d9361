// Array initialisers from data blobs: each element type's blob copy against the values computed
// element by element, fresh arrays on every call, a three-element blob and a rank-2 initialiser.
// The rank-2 case runs with the argument "grid". Main returns 100, or the number of the first
// failing case.
using System;

public static class ArrayInit
{
    static int[] Ints() { return new int[] { -500000, -376543, -253086, -129629, -6172, 117285, 240742, 364199, 487656 }; }
    static byte[] Bytes() { return new byte[] { 200, 237, 18, 55, 92, 129, 166, 203, 240 }; }
    static sbyte[] SBytes() { return new sbyte[] { 72, 109, -110, -73, -36, 1, 38, 75, 112 }; }
    static short[] Shorts() { return new short[] { -20000, -15903, -11806, -7709, -3612, 485, 4582, 8679, 12776 }; }
    static ushort[] UShorts() { return new ushort[] { 60000, 3465, 12466, 21467, 30468, 39469, 48470, 57471, 936 }; }
    static char[] Chars() { return new char[] { 'A', 'D', 'G', 'J', 'M', 'P', 'S', 'V', 'Y' }; }
    static long[] Longs()
    {
        return new long[] { -5000000000000L, -3765432109877L, -2530864219754L, -1296296329631L, -61728439508L,
                            1172839450615L, 2407407340738L, 3641975230861L, 4876543120984L };
    }
    static double[] Doubles() { return new double[] { -1.25, -0.75, -0.25, 0.25, 0.75, 1.25, 1.75, 2.25, 2.75 }; }
    static float[] Floats() { return new float[] { -1.0f, -0.75f, -0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }; }
    static bool[] Bools() { return new bool[] { true, false, false, true, false, false, true, false, false }; }
    static int[] Three() { return new int[] { 0x11223344, -1, 0x7FFFFFFF }; }
    static int[,] Grid() { return new int[,] { { 1, 2, 3, 4 }, { 50, 60, 70, 80 }, { -9, -10, -11, -12 } }; }

    static bool CheckInts()
    {
        int[] a = Ints();
        if (a.Length != 9) return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != i * 123457 - 500000) return false;
        return true;
    }

    static bool CheckBytes()
    {
        byte[] a = Bytes();
        if (a.Length != 9) return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != (i * 37 + 200) % 256) return false;
        sbyte[] b = SBytes();
        for (int i = 0; i < b.Length; i++)
            if (b[i] != (i * 37 + 200) % 256 - 128) return false;
        return b.Length == 9;
    }

    static bool CheckShorts()
    {
        short[] a = Shorts();
        ushort[] b = UShorts();
        if (a.Length != 9 || b.Length != 9) return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != i * 4097 - 20000 || b[i] != (i * 9001 + 60000) % 65536) return false;
        return true;
    }

    static bool CheckChars()
    {
        char[] a = Chars();
        for (int i = 0; i < a.Length; i++)
            if (a[i] != (char)('A' + i * 3)) return false;
        return a.Length == 9 && new string(a) == "ADGJMPSVY";
    }

    static bool CheckLongs()
    {
        long[] a = Longs();
        for (int i = 0; i < a.Length; i++)
            if (a[i] != i * 1234567890123L - 5000000000000L) return false;
        return a.Length == 9;
    }

    static bool CheckFloats()
    {
        double[] a = Doubles();
        float[] b = Floats();
        if (a.Length != 9 || b.Length != 9) return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != i * 0.5 - 1.25 || b[i] != i * 0.25f - 1.0f) return false;
        return true;
    }

    static bool CheckBools()
    {
        bool[] a = Bools();
        for (int i = 0; i < a.Length; i++)
            if (a[i] != (i % 3 == 0)) return false;
        return a.Length == 9;
    }

    // Each call copies the blob into a new array: a write to one leaves the next untouched.
    static bool CheckFresh()
    {
        int[] a = Ints();
        a[4] = 42;
        int[] b = Ints();
        return a != b && b[4] == -6172 && a[4] == 42;
    }

    static bool CheckThree()
    {
        int[] a = Three();
        return a.Length == 3 && a[0] == 0x11223344 && a[1] == -1 && a[2] == 0x7FFFFFFF;
    }

    static bool CheckGrid()
    {
        int[,] g = Grid();
        if (g.Rank != 2 || g.GetLength(0) != 3 || g.GetLength(1) != 4 || g.Length != 12) return false;
        if (g.GetLowerBound(0) != 0 || g.GetLowerBound(1) != 0) return false;
        int[] row1 = { 50, 60, 70, 80 };
        for (int j = 0; j < 4; j++)
            if (g[0, j] != j + 1 || g[1, j] != row1[j] || g[2, j] != -9 - j) return false;
        g[2, 3] = 7;
        return g[2, 3] == 7 && g[2, 2] == -11 && Grid()[2, 3] == -12;
    }

    public static int Main(string[] args)
    {
        if (!CheckInts()) return 1;
        if (!CheckBytes()) return 2;
        if (!CheckShorts()) return 3;
        if (!CheckChars()) return 4;
        if (!CheckLongs()) return 5;
        if (!CheckFloats()) return 6;
        if (!CheckBools()) return 7;
        if (!CheckFresh()) return 8;
        if (!CheckThree()) return 9;
        if (args.Length > 0 && !CheckGrid()) return 10;
        return 100;
    }
}
