// Normalization against the reference runtime: strings drawn from a pool of composites, combining
// marks of several classes, Hangul jamo and syllables, compatibility characters and characters
// beyond the basic plane, printed in every form with IsNormalized; then the refused arguments.
using System;
using System.Text;

class NormalizationDiff
{
    static readonly int[] Pool = {
        0x41, 0x61, 0x65, 0x6F, 0x73, 0xC5, 0xE9, 0x1E9B, 0x212B, 0x2126, 0x0958, 0x0344, 0x0F73, 0x1E0A, 0x1EA0,
        0x0300, 0x0301, 0x0302, 0x0307, 0x0308, 0x030A, 0x0323, 0x0327, 0x0345, 0x05B0, 0x093C, 0x0F71, 0x0F72,
        0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0xD4DB, 0x3131, 0xFB01, 0xFDFA, 0x2460, 0xFF21, 0x00BD, 0x3300,
        0x1D15E, 0x1D165, 0x1D400, 0x2F800, 0x11099, 0x110BA, 0x1109A, 0x1F600, 0x0B47, 0x0B3E, 0x0CC6, 0x0CD5,
    };

    static uint seed = 12345;

    static int Next(int n)
    {
        seed = seed * 1103515245 + 12345;
        return (int)((seed >> 8) % (uint)n);
    }

    static string Hex(string s)
    {
        string r = "";
        for (int i = 0; i < s.Length; i++)
            r += (i == 0 ? "" : " ") + ((int)s[i]).ToString("X4");
        return r;
    }

    static readonly NormalizationForm[] Forms = {
        NormalizationForm.FormC, NormalizationForm.FormD, NormalizationForm.FormKC, NormalizationForm.FormKD
    };

    static string Try(Func<string> f)
    {
        try {
            return f();
        } catch (Exception e) {
            return e.GetType().Name;
        }
    }

    static void Main()
    {
        for (int n = 0; n < 300; n++) {
            StringBuilder sb = new StringBuilder();
            int length = 1 + Next(6);
            for (int k = 0; k < length; k++) {
                int c = Pool[Next(Pool.Length)];
                if (c >= 0x10000) {
                    sb.Append((char)(0xD800 + ((c - 0x10000) >> 10)));
                    sb.Append((char)(0xDC00 + ((c - 0x10000) & 0x3FF)));
                } else {
                    sb.Append((char)c);
                }
            }
            string s = sb.ToString();
            string line = Hex(s);
            foreach (NormalizationForm f in Forms)
                line += " | " + Hex(s.Normalize(f)) + (s.IsNormalized(f) ? " +" : " -");
            Console.WriteLine(line);
        }
        string[] refused = { "a\uD800", "\uDC00", "\u0301\uDBFF\u0300", "" };
        foreach (string s in refused) {
            string line = Hex(s) + ":";
            foreach (NormalizationForm f in Forms)
                line += " [" + Try(() => Hex(s.Normalize(f))) + "] " + Try(() => s.IsNormalized(f) ? "+" : "-");
            line += " " + Try(() => s.Normalize((NormalizationForm)3)) + " " + Try(() => s.IsNormalized((NormalizationForm)4) ? "+" : "-");
            Console.WriteLine(line);
        }
    }
}
