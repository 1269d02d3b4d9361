// The normalization forms against a sample of the Unicode 15.0 conformance file
// (NormalizationSamples.cs): for each line c1..c5 the file's invariants for NFC, NFD, NFKC and NFKD,
// and IsNormalized of every column in every form; then the arguments refused and a few fixed cases.
using System;
using System.Text;

class NormalizationChecks
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            if (failures <= 30)
                Console.WriteLine("FAIL " + what);
        }
    }

    static bool Throws<T>(Action a) where T : Exception
    {
        try {
            a();
        } catch (T) {
            return true;
        } catch (Exception e) {
            Console.WriteLine("unexpected " + e.GetType().Name + ": " + e.Message);
        }
        return false;
    }

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        return c - 'A' + 10;
    }

    // "0041 1D15E" -> the string of those code points.
    static string Decode(string column)
    {
        StringBuilder sb = new StringBuilder();
        int v = -1;
        for (int i = 0; i <= column.Length; i++) {
            if (i == column.Length || column[i] == ' ') {
                if (v >= 0x10000) {
                    sb.Append((char)(0xD800 + ((v - 0x10000) >> 10)));
                    sb.Append((char)(0xDC00 + ((v - 0x10000) & 0x3FF)));
                } else if (v >= 0) {
                    sb.Append((char)v);
                }
                v = -1;
            } else {
                v = (v < 0 ? 0 : v * 16) + HexDigit(column[i]);
            }
        }
        return sb.ToString();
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

    static void Conformance()
    {
        foreach (string line in NormalizationSamples.Lines) {
            string[] c = new string[5];
            int start = 0;
            for (int k = 0; k < 5; k++) {
                int end = line.IndexOf(';', start);
                if (end < 0)
                    end = line.Length;
                c[k] = Decode(line.Substring(start, end - start));
                start = end + 1;
            }
            // expected[form][column]: the column each form must give.
            int[][] expected = {
                new int[] { 1, 1, 1, 3, 3 },  // NFC: c2 from c1..c3, c4 from c4, c5
                new int[] { 2, 2, 2, 4, 4 },  // NFD: c3, c5
                new int[] { 3, 3, 3, 3, 3 },  // NFKC: c4 from every column
                new int[] { 4, 4, 4, 4, 4 },  // NFKD: c5 from every column
            };
            for (int f = 0; f < 4; f++) {
                for (int k = 0; k < 5; k++) {
                    string want = c[expected[f][k]];
                    string got = c[k].Normalize(Forms[f]);
                    Check(got == want, line + ": " + Forms[f] + " of c" + (k + 1) + " gave " + Hex(got));
                    Check(c[k].IsNormalized(Forms[f]) == (c[k] == want),
                          line + ": IsNormalized " + Forms[f] + " of c" + (k + 1));
                }
            }
            Check(c[0].Normalize() == c[1] && c[1].IsNormalized() == true, line + ": default form is C");
        }
    }

    static void Arguments()
    {
        Check(Throws<ArgumentException>(() => "abc".Normalize((NormalizationForm)3)), "form 3");
        Check(Throws<ArgumentException>(() => "".IsNormalized((NormalizationForm)0)), "form 0");
        // Lone surrogates anywhere, even after a character that already decides the answer.
        string[] invalid = { "a\uD800", "\uDC00b", "\uD800\uD800\uDC00", "\u00C5\u0301\uDBFF" };
        foreach (string s in invalid) {
            foreach (NormalizationForm f in Forms) {
                Check(Throws<ArgumentException>(() => s.Normalize(f)), Hex(s) + ": Normalize " + f);
                Check(Throws<ArgumentException>(() => s.IsNormalized(f)), Hex(s) + ": IsNormalized " + f);
            }
        }
    }

    static void Fixed()
    {
        // An already normalized string comes back as the same object.
        string ascii = "plain ASCII text";
        Check((object)ascii.Normalize() == (object)ascii && (object)ascii.Normalize(NormalizationForm.FormKD) == (object)ascii,
              "normalized string returned as is");
        string[][] cases = {
            // input, NFC, NFD, NFKC, NFKD
            new string[] { "", "", "", "", "" },
            new string[] { "\u1E9B\u0323", "\u1E9B\u0323", "\u017F\u0323\u0307", "\u1E69", "s\u0323\u0307" },
            new string[] { "\uAC00\u11A8", "\uAC01", "\u1100\u1161\u11A8", "\uAC01", "\u1100\u1161\u11A8" },
            new string[] { "\u1100\u1161\u11A8x", "\uAC01x", "\u1100\u1161\u11A8x", "\uAC01x", "\u1100\u1161\u11A8x" },
            new string[] { "\uFB01", "\uFB01", "\uFB01", "fi", "fi" },
            new string[] { "A\u0323\u0300\u0301", "\u1EA0\u0300\u0301", "A\u0323\u0300\u0301", "\u1EA0\u0300\u0301",
                           "A\u0323\u0300\u0301" },
            // A composition exclusion and a singleton stay decomposed.
            new string[] { "\u0958", "\u0915\u093C", "\u0915\u093C", "\u0915\u093C", "\u0915\u093C" },
            new string[] { "\u212B", "\u00C5", "A\u030A", "\u00C5", "A\u030A" },
            // Beyond the basic plane: a musical symbol, a compatibility ideograph and a mathematical letter.
            new string[] { "\uD834\uDD5E", "\uD834\uDD57\uD834\uDD65", "\uD834\uDD57\uD834\uDD65",
                           "\uD834\uDD57\uD834\uDD65", "\uD834\uDD57\uD834\uDD65" },
            new string[] { "\uD87E\uDC00", "\u4E3D", "\u4E3D", "\u4E3D", "\u4E3D" },
            new string[] { "\uD835\uDC00\u0301", "\uD835\uDC00\u0301", "\uD835\uDC00\u0301", "\u00C1", "A\u0301" },
            // Noncharacters and unassigned code points pass through.
            new string[] { "\uFDD0\u0378\uD83F\uDFFF", "\uFDD0\u0378\uD83F\uDFFF", "\uFDD0\u0378\uD83F\uDFFF",
                           "\uFDD0\u0378\uD83F\uDFFF", "\uFDD0\u0378\uD83F\uDFFF" },
        };
        foreach (string[] c in cases) {
            for (int f = 0; f < 4; f++) {
                string got = c[0].Normalize(Forms[f]);
                Check(got == c[f + 1], Hex(c[0]) + ": " + Forms[f] + " gave " + Hex(got));
            }
        }
    }

    static int Main()
    {
        Conformance();
        Arguments();
        Fixed();
        if (failures != 0) {
            Console.WriteLine(failures + " failures");
            return 1;
        }
        return 100;
    }
}
