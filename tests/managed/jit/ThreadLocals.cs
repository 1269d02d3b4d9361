using System;
using System.Threading;

// ThreadLocal<T> storage: values of several sizes and kinds, a freed slot that comes back zeroed,
// and a disposed instance refusing access.
struct Pair
{
    public string Name;
    public long Count;
}

static class Program
{
    static int Check(bool ok, int code)
    {
        if (!ok)
            Console.WriteLine("failed: " + code);
        return ok ? 0 : code;
    }

    static int Main()
    {
        var i = new ThreadLocal<int>();
        var s = new ThreadLocal<string>();
        var l = new ThreadLocal<long>();
        var p = new ThreadLocal<Pair>();
        int bad = 0;
        bad |= Check(i.Value == 0 && s.Value == null && l.Value == 0 && p.Value.Name == null, 1);

        i.Value = 42;
        s.Value = "kept" + i.Value;
        l.Value = 0x1122334455667788L;
        p.Value = new Pair { Name = "pair", Count = -3 };
        GC.Collect();
        bad |= Check(i.Value == 42, 2);
        bad |= Check(s.Value == "kept42", 3);
        bad |= Check(l.Value == 0x1122334455667788L, 4);
        bad |= Check(p.Value.Name == "pair" && p.Value.Count == -3, 5);

        // Freed storage is cleared before anyone else can get it.
        i.Dispose();
        l.Dispose();
        var again = new ThreadLocal<int>();
        var again8 = new ThreadLocal<long>();
        bad |= Check(again.Value == 0 && again8.Value == 0, 6);
        again.Value = 7;
        bad |= Check(again.Value == 7 && s.Value == "kept42", 7);

        try {
            int v = i.Value;
            bad |= Check(false, 8);
        } catch (ObjectDisposedException) {
        }
        i.Dispose();
        return bad == 0 ? 100 : bad;
    }
}
