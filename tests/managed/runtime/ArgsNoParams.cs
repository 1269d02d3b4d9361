// A Main without parameters still finds the arguments through Environment.GetCommandLineArgs(),
// the program's path first and absolute. Run by a relative path with the arguments x and "y z".
using System;

class ArgsNoParams
{
    static int Main()
    {
        string[] all = Environment.GetCommandLineArgs();
        if (all.Length != 3) return 1;
        if (all[0].Length == 0 || all[0][0] != '/') return 2;
        if (!all[0].EndsWith("/args_no_params.exe")) return 3;
        if (all[1] != "x" || all[2] != "y z") return 4;
        return 100;
    }
}
