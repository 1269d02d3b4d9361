// Objects whose finalizers the thread layer's tests watch: one records the thread it ran on,
// one puts itself back on the finalization queue once, one suppresses its own finalizer.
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
