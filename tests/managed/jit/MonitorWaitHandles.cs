// Wait handles on one thread: manual and automatic events, a recursive mutex, a counting
// semaphore that refuses to overflow, WaitAny and WaitAll over mixed handles and time-outs that
// expire. Main returns 100, or the number of the first failing check.
using System;
using System.Threading;

public static class MonitorWaitHandles
{
    static int failed;

    static void Check(int n, bool ok)
    {
        if (!ok && failed == 0)
            failed = n;
    }

    public static int Main()
    {
        var manual = new ManualResetEvent(false);
        var auto = new AutoResetEvent(true);
        Check(1, !manual.WaitOne(0));
        int t0 = Environment.TickCount;
        Check(2, !manual.WaitOne(120));
        int waited = Environment.TickCount - t0;
        Check(3, waited >= 110 && waited < 10000);
        Check(4, manual.Set());
        Check(5, manual.WaitOne(0) && manual.WaitOne());
        Check(6, manual.Reset() && !manual.WaitOne(0));
        Check(7, auto.WaitOne(0) && !auto.WaitOne(0));

        var mutex = new Mutex(true);
        Check(8, mutex.WaitOne(0));
        mutex.ReleaseMutex();
        mutex.ReleaseMutex();
        try {
            mutex.ReleaseMutex();
            Check(9, false);
        } catch (ApplicationException) {
        }

        var sem = new Semaphore(1, 2);
        Check(10, sem.Release() == 1);
        try {
            sem.Release();
            Check(11, false);
        } catch (SemaphoreFullException) {
        }
        Check(12, sem.WaitOne(0) && sem.WaitOne(0) && !sem.WaitOne(0));

        WaitHandle[] all = { manual, auto, sem };
        Check(13, WaitHandle.WaitAny(all, 0) == WaitHandle.WaitTimeout);
        auto.Set();
        Check(14, WaitHandle.WaitAny(all, 1000) == 1);
        sem.Release();
        manual.Set();
        Check(15, WaitHandle.WaitAny(all) == 0);
        Check(16, !WaitHandle.WaitAll(all, 50));
        auto.Set();
        Check(17, WaitHandle.WaitAll(all, 1000));
        Check(18, !auto.WaitOne(0) && !sem.WaitOne(0) && manual.WaitOne(0));

        manual.Close();
        try {
            manual.WaitOne(0);
            Check(19, false);
        } catch (ObjectDisposedException) {
        }
        return failed == 0 ? 100 : failed;
    }
}
