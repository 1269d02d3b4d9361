// Delegate invocation: a closed instance delegate called COUNT times in a loop.
// Usage: Delegates.exe [COUNT]; prints the checksum the reference prints.
using System;

delegate uint Step(uint x);

sealed class Mixer
{
    readonly uint factor;

    public Mixer(uint factor) { this.factor = factor; }

    public uint Mix(uint x) { return x * factor + 1; }
}

public static class DelegatesBench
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
        int count = args.Length > 0 ? Number(args[0]) : 10000000;
        Step step = new Mixer(2654435761u).Mix;
        uint x = 0;
        for (int i = 0; i < count; i++)
            x = step(x);
        Console.WriteLine("checksum " + x.ToString());
        return 0;
    }
}
