// Interface calls: a chain of objects of four unrelated classes implementing one interface
// method, applied in turn. Usage: Interfaces.exe [COUNT] [ROUNDS]; prints the checksum the
// reference prints.
using System;

public interface IStep
{
    uint Apply(uint x);
}

public sealed class AddStep : IStep
{
    readonly uint k;
    public AddStep(uint k) { this.k = k; }
    public uint Apply(uint x) { return x + k; }
}

public sealed class MulStep : IStep
{
    readonly uint k;
    public MulStep(uint k) { this.k = k; }
    public uint Apply(uint x) { return x * k; }
}

public sealed class XorStep : IStep
{
    readonly uint k;
    public XorStep(uint k) { this.k = k; }
    public uint Apply(uint x) { return x ^ k; }
}

public sealed class ShiftStep : IStep
{
    readonly uint k;
    public ShiftStep(uint k) { this.k = k; }
    public uint Apply(uint x) { return (x >> 3) + k; }
}

public static class InterfacesBench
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
        int count = args.Length > 0 ? Number(args[0]) : 1000;
        int rounds = args.Length > 1 ? Number(args[1]) : 10000;
        IStep[] steps = new IStep[count];
        for (int i = 0; i < count; i++) {
            uint k = (uint)i * 2 + 1;
            int kind = (i ^ (i >> 3) ^ (i >> 5)) & 3;
            if (kind == 0)
                steps[i] = new AddStep(k);
            else if (kind == 1)
                steps[i] = new MulStep(k);
            else if (kind == 2)
                steps[i] = new XorStep(k);
            else
                steps[i] = new ShiftStep(k);
        }
        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            uint acc = (uint)r;
            for (int i = 0; i < count; i++)
                acc = steps[i].Apply(acc);
            checksum = checksum * 31 + acc;
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
