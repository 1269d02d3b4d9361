// Requests made of another thread: Interrupt of a sleeping, joining, waiting or running thread,
// Abort with catch and finally (the abort goes on past the catch unless reset), an abort that
// waits for a finally block, ResetAbort, Suspend and Resume. Returns 100, or the failed case.
using System;
using System.Threading;

static class Program
{
    static volatile int stage;
    static volatile int counter;
    static volatile bool stop;
    static volatile bool caught, finallyRan, afterCatch, finallyFinished, afterFinally;
    static object seenState;
    static Exception seen;

    static bool WaitFor(Func<bool> cond)
    {
        int end = Environment.TickCount + 60000;
        while (!cond()) {
            if (Environment.TickCount > end)
                return false;
            Thread.Sleep(10);
        }
        return true;
    }

    static void Blocked(ThreadStart block, Func<Exception, bool> expected, int code, ref int failed)
    {
        seen = null;
        var t = new Thread(() => {
            try {
                block();
            } catch (Exception e) {
                seen = e;
            }
        });
        t.Start();
        if (!WaitFor(() => (t.ThreadState & ThreadState.WaitSleepJoin) != 0)) { failed = code; return; }
        t.Interrupt();
        if (!t.Join(60000)) { failed = code + 1; return; }
        if (seen == null || !expected(seen)) failed = code + 2;
    }

    static int Interrupts()
    {
        int failed = 0;
        Func<Exception, bool> interrupted = e => e is ThreadInterruptedException;
        Blocked(() => Thread.Sleep(Timeout.Infinite), interrupted, 10, ref failed);
        if (failed != 0) return failed;
        var ev = new ManualResetEvent(false);
        Blocked(() => ev.WaitOne(), interrupted, 20, ref failed);
        if (failed != 0) return failed;
        var never = new Thread(() => Thread.Sleep(Timeout.Infinite));
        never.IsBackground = true;
        never.Start();
        Blocked(() => never.Join(), interrupted, 30, ref failed);
        if (failed != 0) return failed;
        never.Abort();

        // A monitor wait broken by Interrupt gives the monitor back before the catch runs.
        var gate = new object();
        bool owned = false;
        Blocked(() => {
            lock (gate) {
                try {
                    Monitor.Wait(gate);
                } catch (ThreadInterruptedException) {
                    Monitor.Pulse(gate);
                    owned = true;
                    throw;
                }
            }
        }, interrupted, 35, ref failed);
        if (failed != 0) return failed;
        if (!owned) return 38;

        // A thread that is not waiting gets the exception at its next sleep, once.
        int result = 0;
        var t = new Thread(() => {
            while (stage == 0) { }
            try {
                Thread.Sleep(0);
                result = 1;
            } catch (ThreadInterruptedException) {
                result = 2;
            }
            try {
                Thread.Sleep(1);
            } catch (ThreadInterruptedException) {
                result = 3;
            }
        });
        stage = 0;
        t.Start();
        t.Interrupt();
        stage = 1;
        t.Join();
        if (result != 2) return 40 + result;
        return 0;
    }

    static void AbortedBody(object state)
    {
        try {
            try {
                stage = 1;
                Thread.Sleep(Timeout.Infinite);
            } catch (ThreadAbortException e) {
                caught = true;
                seenState = e.ExceptionState;
            } finally {
                finallyRan = true;
            }
            afterCatch = true;
        } catch (ThreadAbortException) {
            // raised again at the end of the catch above
        }
    }

    static int Aborts()
    {
        stage = 0;
        var marker = new object();
        var t = new Thread(AbortedBody);
        t.Start();
        if (!WaitFor(() => stage == 1 && (t.ThreadState & ThreadState.WaitSleepJoin) != 0)) return 50;
        int start = Environment.TickCount;
        t.Abort(marker);
        if (!t.Join(60000)) return 51;
        if (!caught || !finallyRan) return 52;
        if (afterCatch) return 53;
        if (seenState != marker) return 54;
        if ((t.ThreadState & ThreadState.Stopped) == 0) return 55;

        // ResetAbort ends the abort inside the catch.
        bool reset = false, after = false;
        t = new Thread(() => {
            try {
                stage = 2;
                Thread.Sleep(Timeout.Infinite);
            } catch (ThreadAbortException) {
                Thread.ResetAbort();
                reset = true;
            }
            after = true;
        });
        t.Start();
        if (!WaitFor(() => stage == 2 && (t.ThreadState & ThreadState.WaitSleepJoin) != 0)) return 56;
        t.Abort();
        if (!t.Join(60000)) return 57;
        if (!reset || !after) return 58;

        // A thread spinning in managed code, with no call to stop at.
        bool spunOut = false;
        counter = 0;
        t = new Thread(() => {
            try {
                for (;;)
                    counter++;
            } catch (ThreadAbortException) {
                spunOut = true;
            }
        });
        t.Start();
        if (!WaitFor(() => counter > 1000)) return 59;
        t.Abort();
        if (!t.Join(60000)) return 60;
        if (!spunOut) return 61;

        // The abort waits for a running finally block.
        stage = 0;
        t = new Thread(() => {
            try {
            } finally {
                stage = 3;
                int end = Environment.TickCount + 500;
                while (Environment.TickCount < end) { }
                finallyFinished = true;
            }
            afterFinally = true;
        });
        t.Start();
        if (!WaitFor(() => stage == 3)) return 62;
        t.Abort();
        if (!t.Join(60000)) return 63;
        if (!finallyFinished) return 64;
        if (afterFinally) return 65;

        // Errors and unstarted threads.
        try {
            Thread.ResetAbort();
            return 66;
        } catch (ThreadStateException e) {
            if (e.Message != "Unable to reset abort because no abort was requested") return 67;
        }
        bool ran = false;
        t = new Thread(() => { ran = true; });
        t.Abort();
        t.Start();
        Thread.Sleep(200);
        if (ran) return 68;

        // Aborting itself, then reset.
        bool self = false;
        try {
            Thread.CurrentThread.Abort();
        } catch (ThreadAbortException) {
            self = true;
            Thread.ResetAbort();
        }
        if (!self) return 69;
        return 0;
    }

    static int Suspension()
    {
        counter = 0;
        stop = false;
        var t = new Thread(() => {
            while (!stop)
                counter++;
        });
        t.Start();
        if (!WaitFor(() => counter > 1000)) return 70;
        t.Suspend();
        if ((t.ThreadState & ThreadState.Suspended) == 0) return 71;
        int first = counter;
        var collector = new Thread(() => GC.Collect());
        collector.Start();
        if (!collector.Join(60000)) return 72;
        Thread.Sleep(200);
        if (counter != first) return 73;
        t.Resume();
        if ((t.ThreadState & (ThreadState.Suspended | ThreadState.SuspendRequested)) != 0) return 74;
        if (!WaitFor(() => counter != first)) return 75;
        stop = true;
        if (!t.Join(60000)) return 76;
        try {
            t.Resume();
            return 77;
        } catch (ThreadStateException e) {
            if (e.Message != "Thread has not been started, or is dead.") return 78;
        }
        return 0;
    }

    static int Main()
    {
        int r = Interrupts();
        if (r != 0) return r;
        r = Aborts();
        if (r != 0) return r;
        r = Suspension();
        if (r != 0) return r;
        return 100;
    }
}
