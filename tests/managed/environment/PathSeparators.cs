// The path separators the runtime reports: '/' for directories and volumes, ':' between paths,
// and '\' as the alternative directory separator only when ORVA_IOMAP turns the portability
// lookups on.
using System;
using System.IO;

class PathSeparators
{
    static int failures;

    static void Check(char got, char want, string what)
    {
        if (got != want) {
            failures++;
            Console.WriteLine("FAIL " + what + ": got '" + got + "', want '" + want + "'");
        }
    }

    static int Main()
    {
        string iomap = Environment.GetEnvironmentVariable("ORVA_IOMAP");
        bool portable = iomap == "all" || iomap == "case" || iomap == "drive";
        Check(Path.DirectorySeparatorChar, '/', "directory separator");
        Check(Path.VolumeSeparatorChar, '/', "volume separator");
        Check(Path.PathSeparator, ':', "path separator");
        Check(Path.AltDirectorySeparatorChar, portable ? '\\' : '/', "alternative directory separator");
        return failures == 0 ? 100 : 1;
    }
}
