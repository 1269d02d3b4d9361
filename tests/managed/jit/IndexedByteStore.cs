// A bool stored into an array element in a loop whose variables fill the callee-saved registers,
// the stored value held in EDX by a variable of its own. The element address folded into the
// byte store would need a byte register for the value beside base and index, one more than the
// block leaves the local allocator, which asserted. Main returns 100, or the number of the
// first failed case.
using System;

public class Marks
{
    public virtual int Mark(int n)
    {
        bool[] flags = new bool[4];
        ulong[][] rows = new ulong[1][];
        rows[0] = new ulong[1]; rows[0] = new ulong[1];
        for (int i = 0; i < n; i++)
        {
            flags[i & 3] = !((!(flags[0]) && flags[0]));
            for (int j = 0; j < i - 5; j++)
            {
                object o = null;
                Console.WriteLine(o is Marks);
                Console.WriteLine(o as Marks == null);
                Console.WriteLine((Marks)o == null);
            }
        }
        for (int k = 0; k < (unchecked((int)(rows[0][0] * rows[0][0])) & 0); k++)
        {
        }
        return flags[1] ? 1 : 0;
    }
}

public static class IndexedByteStore
{
    public static int Main()
    {
        Marks m = new Marks();
        if (m.Mark(3) != 1) return 1;
        if (m.Mark(1) != 0) return 2;
        return 100;
    }
}
