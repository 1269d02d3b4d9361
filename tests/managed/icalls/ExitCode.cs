// A program that sets Environment.ExitCode and returns normally ends with that status.
using System;

public static class ExitCode
{
    public static void Main()
    {
        Environment.ExitCode = 3;
    }
}
