// Environment variables set, read and removed from managed code; Base64 and double parsing with
// their failures; host names and the temporary directory.
using System;
using System.IO;

class EnvironmentChecks
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL " + what);
        }
    }

    static bool Raises<T>(Action a) where T : Exception
    {
        try {
            a();
        } catch (T) {
            return true;
        }
        return false;
    }

    static int Main()
    {
        Check(Environment.GetEnvironmentVariable("ORVA_ENV_CHECK") == "from the test", "variable from the test's environment");
        Environment.SetEnvironmentVariable("ORVA_ENV_SET", "value; $(not a command) `x`");
        Check(Environment.GetEnvironmentVariable("ORVA_ENV_SET") == "value; $(not a command) `x`", "value kept as data");
        Environment.SetEnvironmentVariable("ORVA_ENV_SET", "");
        Check(Environment.GetEnvironmentVariable("ORVA_ENV_SET") == null, "empty value removes");
        Check(Raises<ArgumentException>(() => Environment.SetEnvironmentVariable("A=B", "1")), "name with '='");

        byte[] bytes = Convert.FromBase64String("SGVs bG8=");
        Check(bytes.Length == 5 && bytes[0] == (byte)'H' && bytes[4] == (byte)'o', "FromBase64String");
        Check(Convert.FromBase64String("  ").Length == 0, "blanks only");
        Check(Raises<FormatException>(() => Convert.FromBase64String("QQ=A")), "bad Base64");
        char[] chars = "QUJD".ToCharArray();
        Check(Convert.FromBase64CharArray(chars, 0, 4).Length == 3, "FromBase64CharArray");
        Check(Raises<ArgumentOutOfRangeException>(() => Convert.FromBase64CharArray(chars, 1, 4)), "range past the array");
        Check(Raises<ArgumentOutOfRangeException>(() => Convert.FromBase64CharArray(chars, -1, 2)), "negative offset");

        Check(double.Parse("1.5") == 1.5 && double.Parse("-2e3") == -2000.0, "double.Parse");
        double d;
        Check(!double.TryParse("1.5x", out d), "trailing letter");

        Check(!string.IsNullOrEmpty(Environment.MachineName), "MachineName");
        Check(!Environment.HasShutdownStarted, "HasShutdownStarted");
        string[] drives = Environment.GetLogicalDrives();
        Check(Array.IndexOf(drives, "/") >= 0, "drives include the root");
        string temp = Path.GetTempPath();
        Check(temp.Length > 0 && temp[temp.Length - 1] == '/', "temp path");

        if (failures == 0)
            Console.WriteLine("environment checks passed");
        return failures == 0 ? 100 : 1;
    }
}
