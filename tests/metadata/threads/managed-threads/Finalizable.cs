// Objects whose finalizers the thread layer's tests watch: one records the thread it ran on,
// one puts itself back on the finalization queue once, one suppresses its own finalizer, one
// takes a while.
using System;
using System.Threading;

namespace ThreadsFixture
{
    public class Counted
    {
        public static int Finalized;
        public static string LastThreadName;

        ~Counted()
        {
            LastThreadName = Thread.CurrentThread.Name;
            Finalized++;
        }
    }

    public class Resurrecting
    {
        public static int FirstRuns;
        public static int SecondRuns;
        int runs;

        ~Resurrecting()
        {
            runs++;
            if (runs == 1) {
                FirstRuns++;
                GC.ReRegisterForFinalize(this);
            } else {
                SecondRuns++;
            }
        }
    }

    public class Slow
    {
        public static int Running;
        public static int Finalized;
        public static int Sink;

        ~Slow()
        {
            Running = 1;
            int x = 0;
            for (int i = 0; i < 100000; i++)
                x += i ^ (x >> 3);
            Sink = x;
            Finalized++;
            Running = 0;
        }
    }

    public class Suppressed
    {
        public static int Finalized;

        public Suppressed()
        {
            GC.SuppressFinalize(this);
        }

        ~Suppressed()
        {
            Finalized++;
        }
    }
}
