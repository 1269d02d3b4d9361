// The exit code of a program: what Main returns, -1 (255 here) or the value the program set.
// The first argument picks the case.
using System;

class ExitCodes
{
    static int Main(string[] args)
    {
        switch (args[0]) {
        case "three": return 3;
        case "zero": return 0;
        case "minus-one": return -1;
        case "set-then-return":
            Environment.ExitCode = 7;
            return 5;
        }
        return 99;
    }
}
