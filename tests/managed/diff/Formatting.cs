// Differential: integers of every size formatted in decimal and hexadecimal with widths, string
// building, and the string operations of the class library
// (search, case, padding, trimming and joining), each printed as a line.
using System;
using System.Text;

class Formatting
{
    static void Main()
    {
        long[] longs = { 0, 1, -1, 9, 10, -10, 127, -128, 255, 32767, -32768, 65535, 2147483647, -2147483648,
                         4294967295, 9223372036854775807, -9223372036854775808 };
        foreach (long v in longs) {
            int i = (int)v;
            Console.WriteLine(v.ToString() + " " + i.ToString() + " " + ((uint)v).ToString() + " " + ((ulong)v).ToString() + " " +
                              ((short)v).ToString() + " " + ((byte)v).ToString() + " " + ((sbyte)v).ToString());
            Console.WriteLine(v.ToString("X") + " " + i.ToString("x") + " " + i.ToString("X8") + " " + v.ToString("D5") + " " +
                              i.ToString("D3") + " " + ((byte)v).ToString("X2"));
        }
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < 20; i++) {
            sb.Append(i);
            sb.Append(i % 3 == 0 ? ';' : ',');
            if (i % 7 == 0)
                sb.Append("seven");
        }
        sb.Append('x', 3);
        sb.AppendLine();
        sb.Append(-123456789L);
        sb.Append(true);
        Console.WriteLine(sb.ToString());
        Console.WriteLine(sb.Length.ToString());

        string s = "  The quick brown Fox, jumps over the lazy dog.  ";
        string t = s.Trim();
        Console.WriteLine("[" + t + "] [" + s.TrimStart() + "] [" + s.TrimEnd() + "]");
        Console.WriteLine(t.ToUpper() + "|" + t.ToLower());
        Console.WriteLine(t.IndexOf("o").ToString() + " " + t.LastIndexOf("o").ToString() + " " + t.IndexOf('z').ToString() + " " +
                          t.IndexOf("Fox").ToString() + " " + t.IndexOf("fox").ToString() + " " + t.IndexOf('o', 20).ToString());
        Console.WriteLine(t.Substring(4, 5) + "|" + t.Substring(40) + "|" + t.Replace("o", "0") + "|" + t.Replace('e', 'E'));
        Console.WriteLine(t.StartsWith("The").ToString() + " " + t.EndsWith("dog.").ToString() + " " + t.Contains("jumps").ToString());
        Console.WriteLine("[" + "ab".PadLeft(5) + "][" + "ab".PadRight(5, '.') + "][" + "abcdef".PadLeft(3) + "]");
        string[] parts = { "The", "quick", "", "fox" };
        Console.WriteLine(string.Join("/", parts) + " " + string.Join("", parts));
        Console.WriteLine(string.Concat("a", "b", "c", "d") + " " + string.Concat(1, 'c', 2.5) + " " + string.Join(",", new string[0]));
        Console.WriteLine(string.CompareOrdinal("abc", "abd").ToString() + " " + string.CompareOrdinal("b", "a").ToString() + " " +
                          "x".Equals("x").ToString() + " " + string.IsNullOrEmpty(null).ToString() + " " + "".Length.ToString());
        Console.WriteLine(new string('-', 10) + new string(new char[] { 'h', 'i' }) + "\u00e9\u00df".ToUpper() + "\u00c0".ToLower());
        char[] chars = { 'a', 'Z', '5', ' ', '\t', '_', '\u00e9' };
        foreach (char c in chars)
            Console.WriteLine(((int)c).ToString() + " " + char.IsDigit(c).ToString() + " " + char.IsLetter(c).ToString() + " " +
                              char.IsWhiteSpace(c).ToString() + " " + char.IsUpper(c).ToString() + " " + char.ToUpper(c).ToString());
    }
}
