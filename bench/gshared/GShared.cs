// Shared generic code: a generic method and a method of a generic class, each called in a loop for
// two reference instantiations; every call reads one per-instantiation static through the runtime
// generic context. Usage: GShared.exe [COUNT] [ROUNDS]; prints the checksum the reference prints.
using System;

public class Tally<T> where T : class
{
    public static uint Total;
}

public class Scaler<T> where T : class
{
    public static uint Factor = 3;

    public uint Apply(uint acc, uint k)
    {
        return acc * Factor + k;
    }
}

public class A { }
public class B { }

public static class GSharedBench
{
    static uint Mix<T>(uint acc, uint k) where T : class
    {
        Tally<T>.Total += k;
        return (acc ^ Tally<T>.Total) + 7;
    }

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
        Scaler<A> sa = new Scaler<A>();
        Scaler<B> sb = new Scaler<B>();
        Scaler<B>.Factor = 5;
        uint checksum = 0;
        for (int r = 0; r < rounds; r++) {
            uint acc = (uint)r;
            for (int i = 0; i < count; i++) {
                uint k = (uint)i;
                acc = Mix<A>(acc, k);
                acc = Mix<B>(acc, k + 1);
                acc = sa.Apply(acc, k);
                acc = sb.Apply(acc, k + 2);
            }
            checksum = checksum * 31 + acc;
        }
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
