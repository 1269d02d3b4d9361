// Property getters and setters of small objects in a loop: what a call of a trivial accessor costs.
// Usage: Accessors.exe [COUNT] [ROUNDS]; prints the checksum the reference prints.
using System;

public class Cell
{
    uint x, y;

    public uint X { get { return x; } set { x = value; } }
    public uint Y { get { return y; } set { y = value; } }
}

public static class AccessorsBench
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
        Cell[] cells = new Cell[count];
        for (int i = 0; i < count; i++) {
            Cell c = new Cell();
            c.X = (uint)i;
            c.Y = (uint)i * 3 + 1;
            cells[i] = c;
        }
        for (int r = 0; r < rounds; r++) {
            for (int i = 0; i < count; i++) {
                Cell c = cells[i];
                uint v = c.X + c.Y;
                c.X = v ^ (uint)r;
                c.Y = c.Y + (v >> 3);
            }
        }
        uint checksum = 0;
        for (int i = 0; i < count; i++)
            checksum = checksum * 31 + cells[i].X + cells[i].Y;
        Console.WriteLine("checksum " + checksum.ToString());
        return 0;
    }
}
