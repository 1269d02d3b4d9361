// BeginInvoke and EndInvoke: a combined delegate cannot start an asynchronous call, EndInvoke
// refuses a missing async result; a real call runs on a pool thread and hands back its result,
// its out and ref arguments and its exception, once. Returns 100, or the number of the first
// failed case.
using System;
using System.Threading;

delegate int IntFn(int x);
delegate string SplitFn(string s, out int n, ref long total, double scale);
delegate void ThrowFn(string why);

static class Program
{
    static int Inc(int x) { return x + 1; }
    static int Dec(int x) { return x - 1; }

    static int mainThread;
    static int callThread;

    static string Split(string s, out int n, ref long total, double scale)
    {
        callThread = Thread.CurrentThread.ManagedThreadId;
        n = s.Length;
        total += (long)(n * scale);
        return s.ToUpper();
    }

    static void Throw(string why) { throw new ApplicationException(why); }

    static int callbackRuns;
    static object callbackState;
    static readonly ManualResetEvent callbackDone = new ManualResetEvent(false);

    static void Callback(IAsyncResult ar)
    {
        callbackState = ar.AsyncState;
        Interlocked.Increment(ref callbackRuns);
        callbackDone.Set();
    }

    static int AsyncCalls()
    {
        mainThread = Thread.CurrentThread.ManagedThreadId;
        SplitFn split = Split;
        int n;
        long total = 10;
        IAsyncResult ar = split.BeginInvoke("abc", out n, ref total, 2.5, null, null);
        total = 1000; // the call took the value at BeginInvoke
        string r = split.EndInvoke(out n, ref total, ar);
        if (r != "ABC") return 10;
        if (n != 3 || total != 17) return 11;
        if (!ar.IsCompleted) return 12;
        if (callThread == mainThread) return 13;
        try {
            split.EndInvoke(out n, ref total, ar);
            return 14;
        } catch (InvalidOperationException) {
        }

        IntFn inc = Inc;
        object state = new object();
        IAsyncResult ar2 = inc.BeginInvoke(41, Callback, state);
        if (ar2.AsyncState != state) return 15;
        if (inc.EndInvoke(ar2) != 42) return 16;
        if (!callbackDone.WaitOne(60000)) return 17;
        if (callbackRuns != 1 || callbackState != state) return 18;

        // an EndInvoke on another delegate's result is refused before any wait
        try {
            new IntFn(Dec).EndInvoke(ar2);
            return 19;
        } catch (InvalidOperationException) {
        }

        ThrowFn thrower = Throw;
        IAsyncResult ar3 = thrower.BeginInvoke("from the pool", null, null);
        try {
            thrower.EndInvoke(ar3);
            return 20;
        } catch (ApplicationException e) {
            if (e.Message != "from the pool") return 21;
        }

        // many calls in flight at once, completed in any order
        IAsyncResult[] many = new IAsyncResult[200];
        for (int i = 0; i < many.Length; i++)
            many[i] = inc.BeginInvoke(i, null, null);
        for (int i = many.Length - 1; i >= 0; i--)
            if (inc.EndInvoke(many[i]) != i + 1) return 22;
        return 0;
    }

    static int Main()
    {
        IntFn both = (IntFn)Delegate.Combine(new IntFn(Inc), new IntFn(Dec));
        try {
            both.BeginInvoke(1, null, null);
            return 1;
        } catch (ArgumentException e) {
            if (e.Message != "The delegate must have only one target") return 2;
        }
        IntFn one = Inc;
        try {
            one.EndInvoke(null);
            return 3;
        } catch (Exception e) {
            if (e.Message != "The async result object is null or of an unexpected type.") return 4;
        }
        // the delegate itself still works
        if (both(5) != 4 || one(5) != 6) return 5;
        int failed = AsyncCalls();
        return failed != 0 ? failed : 100;
    }
}
