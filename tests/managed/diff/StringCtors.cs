// Differential: strings built by the char[] and (char, int) constructors.
using System;

static class StringCtors
{
    static void Show(string s)
    {
        Console.WriteLine("[" + s + "] " + s.Length.ToString());
    }

    static int Main()
    {
        char[][] arrays = {
            new char[0],
            new char[] { 'x' },
            new char[] { 'H', 'e', 'l', 'l', 'o' },
            new char[] { 'a', ' ', '~', 'z' },
        };
        for (int i = 0; i < arrays.Length; i++)
            Show(new string(arrays[i]));
        char[] letters = new char[26];
        for (int i = 0; i < letters.Length; i++)
            letters[i] = (char)('a' + i);
        Show(new string(letters));
        Show(new string(letters, 3, 4));

        char[] fills = { '*', '-', 'q' };
        int[] counts = { 0, 1, 7 };
        for (int i = 0; i < fills.Length; i++)
            for (int j = 0; j < counts.Length; j++)
                Show(new string(fills[i], counts[j]));
        Show(new string('=', 40));
        return 0;
    }
}
