// Main receives its arguments exactly (an empty one included), and Environment.GetCommandLineArgs()
// starts with the program's absolute path even when orva was given a relative one. Run as
// `orva args.exe a "b c" "" é`; returns 100, or the number of the first failed case.
using System;

class Args
{
    static int Main(string[] args)
    {
        if (args.Length != 4) return 1;
        if (args[0] != "a" || args[1] != "b c" || args[2] != "" || args[3] != "\u00e9") return 2;
        string[] all = Environment.GetCommandLineArgs();
        if (all.Length != 5) return 3;
        if (all[0].Length == 0 || all[0][0] != '/') return 4;
        if (!all[0].EndsWith("/args.exe")) return 5;
        for (int i = 0; i < 4; ++i)
            if (all[i + 1] != args[i]) return 6;
        return 100;
    }
}
