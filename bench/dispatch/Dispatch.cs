// Virtual calls: a chain of objects of four classes, each overriding one method, applied in turn.
// Usage: Dispatch.exe [COUNT] [ROUNDS]; prints the checksum the reference prints.
using System;

public class Step
{
    protected uint k;

    public Step(uint k) { this.k = k; }

    public virtual uint Apply(uint x) { return x + k; }
}

public class MulStep : Step
{
    public MulStep(uint k) : base(k) { }

    public override uint Apply(uint x) { return x * k; }
}

public class XorStep : Step
{
    public XorStep(uint k) : base(k) { }

    public override uint Apply(uint x) { return x ^ k; }
}

public class ShiftStep : Step
{
    public ShiftStep(uint k) : base(k) { }

    public override uint Apply(uint x) { return (x >> 3) + k; }
}

public static class DispatchBench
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
        Step[] steps = new Step[count];
        for (int i = 0; i < count; i++) {
            uint k = (uint)i * 2 + 1;
            // A mix the branch predictor cannot learn from the index alone.
            int kind = (i ^ (i >> 3) ^ (i >> 5)) & 3;
            if (kind == 0)
                steps[i] = new Step(k);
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
