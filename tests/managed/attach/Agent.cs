// An agent: appends its argument (or "<none>" for an empty argument array) as a line to the file
// ORVA_ATTACH_MARKER names, and says so on the console. The argument "throw" then throws.
using System;
using System.IO;

class Agent
{
    static void Main(string[] args)
    {
        string line = args.Length == 0 ? "<none>" : "[" + args[0] + "]";
        File.AppendAllText(Environment.GetEnvironmentVariable("ORVA_ATTACH_MARKER"), line + "\n");
        Console.WriteLine("agent ran: " + line);
        if (args.Length == 1 && args[0] == "throw")
            throw new InvalidOperationException("agent failed");
    }
}
