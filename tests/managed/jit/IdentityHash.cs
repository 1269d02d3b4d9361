// Identity hash codes: RuntimeHelpers.GetHashCode and Object.GetHashCode agree, stay stable across a
// collection, and are the object's address shifted right by 3 times 0x9E3779B1 (the runtime's own
// hash): multiplied back by the inverse they give an 8-byte slot number below 2^29, one per object.
// With an argument the survivors also go through GC.Collect. Main returns 100, or the number of the
// first failing case.
using System;
using System.Runtime.CompilerServices;

public static class IdentityHash
{
    const uint Inverse = 0x0E8B2F51; // 0x9E3779B1 * Inverse == 1 (mod 2^32)
    const int Count = 2000;

    class Node
    {
        public int Value;
        public Node(int v) { Value = v; }
    }

    static uint Slot(object o)
    {
        return unchecked((uint)RuntimeHelpers.GetHashCode(o) * Inverse);
    }

    static object Make(int i)
    {
        switch (i % 5) {
        case 0: return new Node(i);
        case 1: return new object();
        case 2: return new int[i % 7];
        case 3: return i;
        default: return new string('x', i % 9 + 1);
        }
    }

    public static int Main(string[] args)
    {
        if (RuntimeHelpers.GetHashCode(null) != 0)
            return 1;
        object[] objs = new object[Count];
        int[] hashes = new int[Count];
        uint[] slots = new uint[Count];
        for (int i = 0; i < Count; i++) {
            objs[i] = Make(i);
            hashes[i] = RuntimeHelpers.GetHashCode(objs[i]);
            slots[i] = Slot(objs[i]);
        }
        for (int i = 0; i < Count; i++) {
            object o = objs[i];
            if (RuntimeHelpers.GetHashCode(o) != hashes[i])
                return 2;
            // Object's own GetHashCode is the identity hash where no class overrides it.
            if ((o is Node || i % 5 == 1 || i % 5 == 2) && o.GetHashCode() != hashes[i])
                return 3;
            if (slots[i] == 0 || (slots[i] >> 29) != 0)
                return 4;
        }
        // Live objects occupy different slots; sort the slots and look for neighbours that are equal.
        uint[] sorted = new uint[Count];
        Array.Copy(slots, sorted, Count);
        for (int gap = Count / 2; gap > 0; gap /= 2)
            for (int i = gap; i < Count; i++)
                for (int j = i; j >= gap && sorted[j - gap] > sorted[j]; j -= gap) {
                    uint t = sorted[j];
                    sorted[j] = sorted[j - gap];
                    sorted[j - gap] = t;
                }
        for (int i = 1; i < Count; i++)
            if (sorted[i] == sorted[i - 1])
                return 5;
        // Garbage (some 16 MiB, enough for collections) changes nothing for the survivors.
        for (int i = 0; i < 20000; i++) {
            Make(i);
            if (i % 80 == 0)
                new byte[64 * 1024].GetHashCode();
        }
        if (args.Length > 0)
            GC.Collect();
        for (int i = 0; i < Count; i++)
            if (RuntimeHelpers.GetHashCode(objs[i]) != hashes[i])
                return 6;
        return 100;
    }
}
