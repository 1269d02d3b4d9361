// Interface calls through the interface method table, three ways: a method alone in its slot
// (IStep.Apply), two methods sharing a slot so that the call goes through a collision thunk
// (IPair.Add and IPair.Mul hash to the same slot), and a generic virtual method. Each call runs
// on a chain of objects of unrelated classes, applied in turn.
// Usage: Imt.exe slot|collision|generic [COUNT] [ROUNDS]; prints the checksum the reference prints.
using System;

public interface IStep
{
    uint Apply(uint x);
}

public interface IPair
{
    uint Add(uint x);
    uint Mul(uint x);
}

public abstract class Generic
{
    public abstract uint Apply<T>(uint x);
}

public sealed class First : Generic, IStep, IPair
{
    readonly uint k;
    public First(uint k) { this.k = k; }
    public uint Apply(uint x) { return x + k; }
    public uint Add(uint x) { return x + k; }
    public uint Mul(uint x) { return x * k; }
    public override uint Apply<T>(uint x) { return x + k; }
}

public sealed class Second : Generic, IStep, IPair
{
    readonly uint k;
    public Second(uint k) { this.k = k; }
    public uint Apply(uint x) { return x * k; }
    public uint Add(uint x) { return x ^ k; }
    public uint Mul(uint x) { return x * k + 1; }
    public override uint Apply<T>(uint x) { return x * k; }
}

public sealed class Third : Generic, IStep, IPair
{
    readonly uint k;
    public Third(uint k) { this.k = k; }
    public uint Apply(uint x) { return x ^ k; }
    public uint Add(uint x) { return (x >> 3) + k; }
    public uint Mul(uint x) { return (x * k) ^ 5; }
    public override uint Apply<T>(uint x) { return x ^ k; }
}

public static class ImtBench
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
        string kind = args.Length > 0 ? args[0] : "slot";
        int count = args.Length > 1 ? Number(args[1]) : 1000;
        int rounds = args.Length > 2 ? Number(args[2]) : 10000;
        Generic[] objects = new Generic[count];
        for (int i = 0; i < count; i++) {
            uint k = (uint)i * 2 + 1;
            int which = (i ^ (i >> 3)) % 3;
            if (which == 0)
                objects[i] = new First(k);
            else if (which == 1)
                objects[i] = new Second(k);
            else
                objects[i] = new Third(k);
        }
        IStep[] steps = new IStep[count];
        IPair[] pairs = new IPair[count];
        for (int i = 0; i < count; i++) {
            steps[i] = (IStep)objects[i];
            pairs[i] = (IPair)objects[i];
        }
        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            uint acc = (uint)r;
            if (kind == "slot") {
                for (int i = 0; i < count; i++)
                    acc = steps[i].Apply(acc);
            } else if (kind == "collision") {
                for (int i = 0; i < count; i++)
                    acc = pairs[i].Mul(pairs[i].Add(acc));
            } else {
                for (int i = 0; i < count; i++)
                    acc = objects[i].Apply<int>(acc);
            }
            checksum = checksum * 31 + acc;
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
