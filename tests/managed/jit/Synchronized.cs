// Synchronized methods: instance methods lock this, static methods lock the class's Type object,
// contended by four threads whose unguarded read-modify-write would lose updates; an exception
// thrown inside leaves the monitor free. Returns 100, or the number of the first failing case.
using System;
using System.Runtime.CompilerServices;
using System.Threading;

class Counter
{
    public int count;
    public static int shared;

    // The pause between the read and the write makes a lost update likely without the lock.
    static int Pause(int v)
    {
        for (int i = 0; i < 20; i++)
            v ^= i;
        return v;
    }

    [MethodImpl(MethodImplOptions.Synchronized)]
    public virtual void Inc()
    {
        int v = count;
        count = Pause(Pause(v)) + 1;
    }

    [MethodImpl(MethodImplOptions.Synchronized)]
    public static void IncShared()
    {
        int v = shared;
        shared = Pause(Pause(v)) + 1;
    }

    // Arguments and a result pass through the wrapper.
    [MethodImpl(MethodImplOptions.Synchronized)]
    public long AddAndGet(int a, long b, string tag)
    {
        count += a;
        return count + b + tag.Length;
    }

    [MethodImpl(MethodImplOptions.Synchronized)]
    public int Throw(int n)
    {
        if (n > 0)
            throw new InvalidOperationException("inside");
        return n;
    }

    [MethodImpl(MethodImplOptions.Synchronized)]
    public static int ThrowShared(int n)
    {
        if (n > 0)
            throw new ArgumentException("inside");
        return n;
    }

    // Whether another thread can take the monitor of o while this thread is inside.
    public static bool OtherThreadCanLock(object o)
    {
        bool taken = false;
        Thread t = new Thread(delegate () {
            if (Monitor.TryEnter(o)) {
                taken = true;
                Monitor.Exit(o);
            }
        });
        t.Start();
        t.Join();
        return taken;
    }

    [MethodImpl(MethodImplOptions.Synchronized)]
    public bool HoldsThis()
    {
        return !OtherThreadCanLock(this);
    }

    [MethodImpl(MethodImplOptions.Synchronized)]
    public static bool HoldsType()
    {
        return !OtherThreadCanLock(typeof(Counter));
    }
}

class Derived : Counter
{
    public int extra;

    [MethodImpl(MethodImplOptions.Synchronized)]
    public override void Inc()
    {
        base.Inc();
        extra++;
    }
}

class Generic<T>
{
    public int count;

    [MethodImpl(MethodImplOptions.Synchronized)]
    public T Pass(T value)
    {
        count++;
        return value;
    }

    // A static method of an instance locks that instance's Type object, not the definition's.
    [MethodImpl(MethodImplOptions.Synchronized)]
    public static bool HoldsOwnType(Type other)
    {
        return !Counter.OtherThreadCanLock(typeof(Generic<T>)) && Counter.OtherThreadCanLock(other);
    }
}

static class Program
{
    const int Threads = 4;
    const int PerThread = 100000;

    static void Run(ThreadStart body)
    {
        Thread[] ts = new Thread[Threads];
        for (int i = 0; i < Threads; i++)
            ts[i] = new Thread(body);
        for (int i = 0; i < Threads; i++)
            ts[i].Start();
        for (int i = 0; i < Threads; i++)
            ts[i].Join();
    }

    static int Main()
    {
        Counter c = new Counter();
        Run(delegate () { for (int i = 0; i < PerThread; i++) c.Inc(); });
        if (c.count != Threads * PerThread)
            return 1;

        Run(delegate () { for (int i = 0; i < PerThread; i++) Counter.IncShared(); });
        if (Counter.shared != Threads * PerThread)
            return 2;

        // A synchronized override reached through a virtual call, and through a delegate.
        Counter d = new Derived();
        ThreadStart inc = d.Inc;
        Run(delegate () { for (int i = 0; i < PerThread / 4; i++) { d.Inc(); inc(); } });
        if (d.count != Threads * PerThread / 2 || ((Derived) d).extra != Threads * PerThread / 2)
            return 3;

        if (!c.HoldsThis())
            return 4;
        if (!Counter.HoldsType())
            return 5;
        if (!Counter.OtherThreadCanLock(c) || !Counter.OtherThreadCanLock(typeof(Counter)))
            return 6;

        Counter e = new Counter();
        if (e.AddAndGet(5, 1L << 40, "abc") != 5 + (1L << 40) + 3 || e.count != 5)
            return 7;

        // An exception thrown inside releases the monitor on its way out.
        try {
            e.Throw(1);
            return 8;
        } catch (InvalidOperationException ex) {
            if (ex.Message != "inside")
                return 9;
        }
        if (!Counter.OtherThreadCanLock(e))
            return 10;
        try {
            Counter.ThrowShared(1);
            return 11;
        } catch (ArgumentException) {
        }
        if (!Counter.OtherThreadCanLock(typeof(Counter)))
            return 12;
        if (e.Throw(0) != 0 || Counter.ThrowShared(0) != 0)
            return 13;

        Generic<string> g = new Generic<string>();
        Run(delegate () { for (int i = 0; i < PerThread / 10; i++) g.Pass("x"); });
        if (g.count != Threads * PerThread / 10 || g.Pass("y") != "y")
            return 14;
        if (!Generic<int>.HoldsOwnType(typeof(Generic<string>)) || !Generic<string>.HoldsOwnType(typeof(Generic<int>)))
            return 15;
        return 100;
    }
}
