// Monitors on one thread: the lock statement and its recursion, Monitor.Enter/Exit in both forms,
// a Wait with a time-out at nest 3 that gives the monitor back at nest 3, Pulse and PulseAll
// without waiters, Exit without owning, the exceptions of the checks, TryEnter, a lock left by an
// exception, and enough locked objects at once to need several blocks of monitor records. Main
// returns 100, or the number of the first failing check.
using System;
using System.Threading;

public static class MonitorSingle
{
    static int failed;

    static void Check(int n, bool ok)
    {
        if (!ok && failed == 0)
            failed = n;
    }

    // Pulse demands ownership, and nobody waits, so it only tells whether the caller owns o.
    static bool Owns(object o)
    {
        try {
            Monitor.Pulse(o);
            return true;
        } catch (SynchronizationLockException) {
            return false;
        }
    }

    static void Throwing(object o)
    {
        lock (o) {
            throw new InvalidOperationException();
        }
    }

    public static int Main()
    {
        object a = new object();
        Check(1, !Owns(a));
        lock (a) {
            Check(2, Owns(a));
            lock (a)
                Check(3, Owns(a));
            Check(4, Owns(a));
        }
        Check(5, !Owns(a));

        // Exit without owning does nothing.
        Monitor.Exit(a);
        Monitor.Exit(new object());
        Check(6, !Owns(a));

        // Wait at nest 3 that nobody pulses: false after the time-out, and the monitor is owned
        // again at nest 3.
        Monitor.Enter(a);
        Monitor.Enter(a);
        bool taken = false;
        Monitor.Enter(a, ref taken);
        Check(7, taken);
        int t0 = Environment.TickCount;
        Check(8, !Monitor.Wait(a, 150));
        int elapsed = Environment.TickCount - t0;
        Check(9, elapsed >= 140 && elapsed < 10000);
        Monitor.Exit(a);
        Monitor.Exit(a);
        Check(10, Owns(a));
        Monitor.Exit(a);
        Check(11, !Owns(a));

        lock (a) {
            Check(12, !Monitor.Wait(a, 0));
            Check(13, Owns(a));
            Monitor.PulseAll(a);
        }
        Check(14, !Owns(a));

        try {
            Monitor.Wait(a);
            Check(15, false);
        } catch (SynchronizationLockException) {
        }
        try {
            Monitor.PulseAll(new object());
            Check(16, false);
        } catch (SynchronizationLockException) {
        }
        try {
            Monitor.Enter(null);
            Check(17, false);
        } catch (ArgumentNullException e) {
            Check(18, e.ParamName == "obj");
        }
        try {
            Monitor.Exit(null);
            Check(19, false);
        } catch (ArgumentNullException e) {
            Check(20, e.ParamName == "obj");
        }

        // A lock statement left by an exception releases the monitor.
        try {
            Throwing(a);
            Check(21, false);
        } catch (InvalidOperationException) {
        }
        Check(22, !Owns(a));

        Check(23, Monitor.TryEnter(a));
        Check(24, Monitor.TryEnter(a, 10));
        Monitor.Exit(a);
        Check(25, Owns(a));
        Monitor.Exit(a);
        Check(26, !Owns(a));

        // More objects locked together than the first blocks of records hold.
        object[] many = new object[200];
        for (int i = 0; i < many.Length; i++) {
            many[i] = new object();
            Monitor.Enter(many[i]);
        }
        for (int i = 0; i < many.Length; i++)
            Check(27, Owns(many[i]));
        for (int i = 0; i < many.Length; i++)
            Monitor.Exit(many[i]);
        for (int i = 0; i < many.Length; i++)
            Check(28, !Owns(many[i]));

        // Locking changes no identity hash.
        object c = new object();
        int h = c.GetHashCode();
        lock (c)
            Check(29, c.GetHashCode() == h);
        return failed == 0 ? 100 : failed;
    }
}
