// Arrays of rank 2 and 3: element reads, writes, compound assignment through the element
// address, lengths per dimension, bounds failures per dimension, and arrays of structs and
// references.
using System;

struct Cell
{
    public int A;
    public long B;
}

static class MultiArrays
{
    static int Main()
    {
        Check.Section("rank 2");
        int[,] m = new int[3, 4];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 4; j++)
                m[i, j] = i * 10 + j;
        m[2, 3] += 100;
        long s = 0;
        foreach (int v in m)
            s = s * 7 + v;
        Check.R(s);
        Check.R(m.Length);
        Check.R(m.GetLength(0) * 10 + m.GetLength(1));
        Check.R(m.Rank);
        int[] idx = { -1, 0, 2, 3, 4 };
        foreach (int i in idx) {
            Check.Try(() => m[i, 0]);
            Check.Try(() => m[0, i]);
            Check.Try(() => { m[i, i] = 1; return m[0, 0]; });
        }
        Check.Section("rank 3");
        double[,,] c = new double[2, 3, 4];
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < 4; k++)
                    c[i, j, k] = i * 100 + j * 10 + k + 0.5;
        c[1, 2, 3] *= 2;
        double d = 0;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < 4; k++)
                    d = d * 3 + c[i, j, k];
        Check.R(d);
        Check.R(c.Length);
        Check.Try(() => (long)c[1, 3, 0]);
        Check.Try(() => (long)c[0, 0, -1]);
        Check.Section("structs and references");
        Cell[,] cells = new Cell[2, 2];
        cells[1, 0].A = 5;
        cells[1, 0].B = -1L << 40;
        cells[0, 1] = cells[1, 0];
        cells[0, 1].A++;
        Check.R(cells[0, 1].A * 1000 + cells[1, 0].A);
        Check.R(cells[0, 1].B);
        string[,,] names = new string[2, 2, 2];
        names[1, 1, 1] = "deep";
        Check.R(names[1, 1, 1].Length);
        Check.R(names[0, 1, 1] == null);
        object[,] objs = new string[1, 1];
        Check.Try(() => { objs[0, 0] = 1; return 0; });
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        390247498L, 12L, 34L, 2L, -1000004L, -1000004L,
        -1000004L, 0L, 0L, 1L, 20L, 2L,
        1L, -1000004L, 3L, -1000004L, -1000004L, -1000004L,
        -1000004L, 4774286989826441216L, 24L, -1000004L, -1000004L, 6005L,
        -1099511627776L, 4L, 1L, -1000006L,
    };
#endif
}
