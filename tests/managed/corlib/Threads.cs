// Two threads and more: lock, Wait and Pulse, events, Interlocked totals and thread identity.
// Returns 100, or the number of the first failed case.
using System;
using System.Threading;

static class Program
{
    static readonly object gate = new object();
    static int locked;
    static int interlocked;
    static long wide;

    static void Work()
    {
        for (int i = 0; i < 20000; i++) {
            lock (gate)
                locked++;
            Interlocked.Increment(ref interlocked);
            Interlocked.Add(ref wide, 3);
        }
    }

    static int Counting()
    {
        var t1 = new Thread(Work);
        var t2 = new Thread(Work);
        t1.Start();
        t2.Start();
        t1.Join();
        t2.Join();
        if (locked != 40000) return 1;
        if (interlocked != 40000) return 2;
        if (Interlocked.Read(ref wide) != 120000) return 3;
        return 0;
    }

    // Ping-pong through one monitor: each side waits for its turn.
    static int turn;
    static int exchanges;

    static void Pong()
    {
        lock (gate) {
            for (int i = 0; i < 100; i++) {
                while (turn != 1)
                    Monitor.Wait(gate);
                exchanges++;
                turn = 0;
                Monitor.Pulse(gate);
            }
        }
    }

    static int PingPong()
    {
        var t = new Thread(Pong);
        t.Start();
        lock (gate) {
            for (int i = 0; i < 100; i++) {
                turn = 1;
                Monitor.Pulse(gate);
                while (turn != 0)
                    Monitor.Wait(gate);
            }
        }
        t.Join();
        if (exchanges != 100) return 10;
        if (!Monitor.TryEnter(gate)) return 11;
        Monitor.Exit(gate);
        return 0;
    }

    static int Events()
    {
        var ready = new ManualResetEvent(false);
        var go = new AutoResetEvent(false);
        int stage = 0;
        var t = new Thread(() => {
            stage = 1;
            ready.Set();
            go.WaitOne();
            stage = 2;
        });
        t.Start();
        if (!ready.WaitOne(30000)) return 20;
        if (stage != 1) return 21;
        // An auto-reset event lets exactly one wait through per Set.
        if (go.WaitOne(0)) return 22;
        go.Set();
        if (!t.Join(30000)) return 23;
        if (stage != 2) return 24;
        if (!ready.WaitOne(0)) return 25;
        ready.Reset();
        if (ready.WaitOne(0)) return 26;
        return 0;
    }

    static int Identity()
    {
        int mine = Thread.CurrentThread.ManagedThreadId;
        int other = 0;
        string name = null;
        var t = new Thread(o => {
            other = Thread.CurrentThread.ManagedThreadId;
            name = Thread.CurrentThread.Name;
        });
        t.Name = "worker";
        t.IsBackground = true;
        if (!t.IsBackground) return 30;
        t.Start(null);
        t.Join();
        if (other == 0 || other == mine) return 31;
        if (name != "worker") return 32;
        if (Environment.CurrentManagedThreadId != mine) return 33;
        int exchanged = 5;
        if (Interlocked.Exchange(ref exchanged, 6) != 5 || exchanged != 6) return 34;
        if (Interlocked.CompareExchange(ref exchanged, 9, 5) != 6 || exchanged != 6) return 35;
        object slot = null;
        if (Interlocked.CompareExchange(ref slot, "x", null) != null || (string)slot != "x") return 36;
        Thread.Sleep(1);
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = Counting()) != 0) return r;
        if ((r = PingPong()) != 0) return r;
        if ((r = Events()) != 0) return r;
        if ((r = Identity()) != 0) return r;
        return 100;
    }
}
