// yield iterators: a generic iterator with finally blocks run on early exit, nested iterators,
// an iterator over a value type, and an iterator that throws part-way.
using System;
using System.Collections.Generic;

static class Iterators
{
    static long trail;

    static IEnumerable<int> Range(int from, int count)
    {
        try {
            for (int i = 0; i < count; i++)
                yield return from + i;
        } finally {
            trail = trail * 10 + 1;
        }
    }

    static IEnumerable<string> Words()
    {
        yield return "a";
        yield return "bb";
        foreach (int i in Range(3, 2))
            yield return new string('c', i);
    }

    static IEnumerable<long> Failing()
    {
        yield return 1;
        throw new InvalidOperationException();
    }

    static int Main()
    {
        Check.Section("iterators");
        long s = 0;
        foreach (int i in Range(10, 5))
            s = s * 31 + i;
        Check.R(s);
        foreach (int i in Range(0, 100))
            if (i == 3)
                break;
        Check.R(trail);
        s = 0;
        foreach (string w in Words())
            s = s * 31 + w.Length;
        Check.R(s);
        IEnumerator<int> e = Range(7, 1).GetEnumerator();
        Check.R(e.MoveNext());
        Check.R(e.Current);
        Check.R(e.MoveNext());
        Check.R(e.MoveNext());
        long got = 0;
        Check.Try(() => { foreach (long v in Failing()) got += v; return got; });
        Check.R(got);
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        9574860L, 11L, 31810L, 1L, 7L, 0L,
        0L, -1000000L, 1L,
    };
#endif
}
