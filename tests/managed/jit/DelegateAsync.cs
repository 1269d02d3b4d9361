// The checks of BeginInvoke and EndInvoke that come before the thread pool: a combined delegate
// cannot start an asynchronous call, and EndInvoke refuses a missing async result. Returns 100, or
// the number of the first failed case.
using System;

delegate int IntFn(int x);

static class Program
{
    static int Inc(int x) { return x + 1; }
    static int Dec(int x) { return x - 1; }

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
        return 100;
    }
}
