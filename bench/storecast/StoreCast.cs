// Two loops of the runtime's helper wrappers: "stores" writes strings into a string[] seen as
// object[] (each store checks the value's class against the element class), "isinst" tests objects
// of one class against their base class at one site. Usage: StoreCast.exe MODE [COUNT]; prints the
// checksum the reference prints.
using System;

class Base { }
class Middle : Base { }
class Leaf : Middle { }

public static class StoreCastBench
{
    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static uint Stores(int count)
    {
        string[] values = { "a", "bb", "ccc", "dddd" };
        object[] slots = new string[1024];
        for (int i = 0; i < count; i++)
            slots[i & 1023] = values[(i >> 3) & 3];
        uint sum = 0;
        for (int i = 0; i < slots.Length; i++)
            if (slots[i] != null)
                sum += (uint) ((string) slots[i]).Length;
        return sum;
    }

    static uint Isinst(int count)
    {
        object[] objects = new object[256];
        for (int i = 0; i < objects.Length; i++)
            objects[i] = (i % 3 == 0) ? (object) new Leaf() : new Middle();
        uint hits = 0;
        for (int i = 0; i < count; i++)
            if (objects[i & 255] is Base)
                hits += (uint) (i & 7);
        return hits;
    }

    public static int Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "stores";
        int count = args.Length > 1 ? Number(args[1]) : 10000000;
        uint checksum = mode == "isinst" ? Isinst(count) : Stores(count);
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
