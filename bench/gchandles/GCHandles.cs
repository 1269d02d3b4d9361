// GC handles: each round allocates a normal and a weak handle to a live object, reads both
// targets and frees them, then reads one of 16 long-lived weak handles. Usage: GCHandles.exe
// [COUNT]; prints the checksum the reference prints.
using System;
using System.Runtime.InteropServices;

public sealed class Item
{
    public int value;
}

public static class GCHandlesBench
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
        int count = args.Length > 0 ? Number(args[0]) : 500000;
        Item[] items = new Item[64];
        for (int i = 0; i < items.Length; i++) {
            items[i] = new Item();
            items[i].value = i * 7 + 1;
        }
        GCHandle[] weak = new GCHandle[16];
        for (int i = 0; i < weak.Length; i++)
            weak[i] = GCHandle.Alloc(items[i * 3], GCHandleType.Weak);
        uint checksum = 0;
        for (int i = 0; i < count; i++) {
            Item obj = items[i & 63];
            GCHandle h = GCHandle.Alloc(obj);
            GCHandle w = GCHandle.Alloc(obj, GCHandleType.Weak);
            checksum = checksum * 3 + (uint)((Item)h.Target).value + (uint)((Item)w.Target).value;
            h.Free();
            w.Free();
            checksum += (uint)((Item)weak[i & 15].Target).value;
        }
        for (int i = 0; i < weak.Length; i++)
            weak[i].Free();
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
