// Managed threads from start to end: identity, names, state bits, start arguments, joins with
// and without time-outs, and the errors of misuse. Returns 100, or the number of the failed case.
using System;
using System.Threading;

static class Program
{
    static int[] ids = new int[100];
    static string seenName;
    static object seenArg;
    static bool seenBackground;

    sealed class Counter
    {
        public int Value;
        public void Run() { Value = Thread.CurrentThread.ManagedThreadId; }
    }

    static int Identities()
    {
        var all = new Thread[ids.Length];
        for (int i = 0; i < all.Length; i++) {
            int slot = i;
            all[i] = new Thread(() => { ids[slot] = Thread.CurrentThread.ManagedThreadId; });
            all[i].Start();
        }
        for (int i = 0; i < all.Length; i++)
            all[i].Join();
        int mine = Thread.CurrentThread.ManagedThreadId;
        for (int i = 0; i < ids.Length; i++) {
            if (ids[i] == 0 || ids[i] == mine) return 1;
            if (ids[i] != all[i].ManagedThreadId) return 2;
            for (int j = 0; j < i; j++)
                if (ids[j] == ids[i]) return 3;
        }
        if (Thread.CurrentThread != Thread.CurrentThread) return 4;
        if (Environment.CurrentManagedThreadId != mine) return 5;
        var c = new Counter();
        var t = new Thread(c.Run);
        t.Start();
        t.Join();
        if (c.Value != t.ManagedThreadId) return 6;
        return 0;
    }

    static int NamesAndState()
    {
        var t = new Thread(o => {
            seenName = Thread.CurrentThread.Name;
            seenArg = o;
            seenBackground = Thread.CurrentThread.IsBackground;
        });
        if (t.Name != null) return 10;
        if ((t.ThreadState & ThreadState.Unstarted) == 0) return 11;
        if (t.IsAlive) return 12;
        t.Name = "worker";
        try {
            t.Name = "again";
            return 13;
        } catch (InvalidOperationException e) {
            if (e.Message != "Thread.Name can only be set once.") return 14;
        }
        t.IsBackground = true;
        if (!t.IsBackground) return 15;
        object arg = new object();
        t.Start(arg);
        try {
            t.Start(arg);
            return 16;
        } catch (ThreadStateException) {
        }
        t.Join();
        if (seenName != "worker") return 17;
        if (seenArg != arg) return 18;
        if (!seenBackground) return 19;
        if ((t.ThreadState & ThreadState.Stopped) == 0) return 20;
        if (t.IsAlive) return 21;
        if (t.Name != "worker") return 22;
        return 0;
    }

    static int Joins()
    {
        var unstarted = new Thread(() => { });
        try {
            unstarted.Join();
            return 30;
        } catch (ThreadStateException e) {
            if (e.Message != "Thread has not been started.") return 31;
        }
        var sleeper = new Thread(() => Thread.Sleep(1500));
        sleeper.Start();
        // A short join times out while the sleeper sleeps; a generous one sees it end.
        if (sleeper.Join(1)) return 32;
        if (!sleeper.IsAlive) return 33;
        if (!sleeper.Join(60000)) return 34;
        if (sleeper.IsAlive) return 35;
        if (!sleeper.Join(0)) return 36;
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = Identities()) != 0) return r;
        if ((r = NamesAndState()) != 0) return r;
        if ((r = Joins()) != 0) return r;
        return 100;
    }
}
