// String building: COUNT numbers and separators appended to a StringBuilder, then the string made,
// ROUNDS times. Usage: StrBuild.exe [COUNT] [ROUNDS]; prints the checksum the reference prints.
using System;
using System.Text;

public static class StrBuildBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    public static int Main(string[] args)
    {
        int count = args.Length > 0 ? Number(args[0]) : 100000;
        int rounds = args.Length > 1 ? Number(args[1]) : 10;
        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < count; i++) {
                sb.Append(i * 37 + r);
                sb.Append(',');
            }
            string s = sb.ToString();
            checksum = checksum * 31 + (uint)s.Length;
            for (int i = 0; i < s.Length; i += 97)
                checksum = checksum * 31 + s[i];
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
