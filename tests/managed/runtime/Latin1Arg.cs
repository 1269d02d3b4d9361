// The one argument is the Latin-1 byte 0xE9; with ORVA_EXTERNAL_ENCODINGS=ISO-8859-1 it arrives
// as U+00E9.
using System;

class Latin1Arg
{
    static int Main(string[] args)
    {
        if (args.Length != 1) return 1;
        if (args[0].Length != 1) return 2;
        if (args[0][0] != '\u00e9') return 3;
        return 100;
    }
}
