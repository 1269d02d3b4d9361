// Assembly.LoadFrom of a file that is not an image and of a missing file. Argument 0 is a
// directory holding "not-an-image.dll" (text). Returns 100, or the number of the failed case.
using System;
using System.IO;
using System.Reflection;

static class Program
{
    static int Main(string[] args)
    {
        string text = args[0] + "/not-an-image.dll";
        try {
            Assembly.LoadFrom(text);
            return 1;
        } catch (BadImageFormatException e) {
            if (e.FileName != text) return 2;
        }
        string missing = args[0] + "/no-such-assembly.dll";
        try {
            Assembly.LoadFrom(missing);
            return 3;
        } catch (FileNotFoundException e) {
            if (e.FileName != missing) return 4;
        }
        try {
            Assembly.LoadFrom(null);
            return 5;
        } catch (ArgumentNullException e) {
            if (e.ParamName != "assemblyFile") return 6;
        }
        Assembly child = Assembly.LoadFrom(args[0] + "/childlib.dll");
        if (child == null) return 7;
        if (Assembly.LoadFrom(args[0] + "/childlib.dll") != child) return 8;
        return 100;
    }
}
