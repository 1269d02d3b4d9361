// Continuations: a store returns its state, a restore makes it return again with the stack of
// store time; two micro-threads switch back and forth; misuse gives ArgumentException.
// Returns 100, or the number of the first failed case.
using System;
using System.Threading;
using Orva.Tasklets;

static class Program
{
    static int StoreThenRestore()
    {
        var c = new Continuation();
        c.Mark();
        int local = 1;
        int r = c.Store(5);
        if (r == 5) {
            if (local != 1)
                return 1;
            local = 2;
            c.Restore(9);
            return 2;
        }
        if (r != 9)
            return 3;
        // The frame came back as it was at the store.
        if (local != 1)
            return 4;
        c.Dispose();
        return 0;
    }

    // A scheduler and one micro-thread that yields three times: each side resumes the other's
    // last store.
    static Continuation scheduler, worker;
    static int[] seen = new int[16];
    static int count;

    static void Yield(int value)
    {
        seen[count++] = value;
        if (worker.Store(0) == 0)
            scheduler.Restore(1);
    }

    static void Work()
    {
        for (int i = 0; i < 3; i++)
            Yield(i * 10 + Depth(4));
        scheduler.Restore(2);
    }

    // Deeper frames inside the micro-thread, so its slices differ in size.
    static int Depth(int n)
    {
        return n == 0 ? 0 : Depth(n - 1);
    }

    static int MicroThreads()
    {
        scheduler = new Continuation();
        worker = new Continuation();
        scheduler.Mark();
        worker.Mark();
        int resumed = 0;
        int r = scheduler.Store(0);
        if (r == 0) {
            Work();
            return 10;
        }
        if (r == 1) {
            seen[count++] = -1;
            resumed++;
            worker.Restore(1);
            return 11;
        }
        if (r != 2)
            return 12;
        int[] expected = { 0, -1, 10, -1, 20, -1 };
        if (count != expected.Length)
            return 13;
        for (int i = 0; i < expected.Length; i++)
            if (seen[i] != expected[i])
                return 14;
        // Locals of this frame are those of the scheduler's own store.
        if (resumed != 0)
            return 15;
        scheduler.Dispose();
        worker.Dispose();
        return 0;
    }

    static bool Refused(Action action, string message)
    {
        try {
            action();
        } catch (ArgumentException e) {
            return e.ParamName == "cont" && e.Message.StartsWith(message);
        }
        return false;
    }

    static int Misuse()
    {
        var c = new Continuation();
        if (!Refused(() => c.Store(1), "Continuation not initialized"))
            return 20;
        c.Mark();
        if (!Refused(() => c.Mark(), "Already marked"))
            return 21;
        if (!Refused(() => c.Restore(1), "Continuation not initialized"))
            return 22;

        if (c.Store(3) != 3)
            return 25;

        // Marked and stored on this thread: another thread may neither store nor restore it.
        bool storeRefused = false, restoreRefused = false;
        var t = new Thread(() => {
            storeRefused = Refused(() => c.Store(1), "Continuation from another thread or domain");
            restoreRefused = Refused(() => c.Restore(1), "Continuation from another thread or domain");
        });
        t.Start();
        t.Join();
        if (!storeRefused)
            return 23;
        if (!restoreRefused)
            return 24;
        c.Dispose();
        return 0;
    }

    static int Main()
    {
        int r = StoreThenRestore();
        if (r != 0)
            return r;
        r = MicroThreads();
        if (r != 0)
            return r;
        r = Misuse();
        if (r != 0)
            return r;
        return 100;
    }
}
