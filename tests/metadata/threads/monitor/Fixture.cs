// Managed callers of the monitor fast paths: the lock statement and the two-argument enter
// compile to the enter wrapper, Monitor.Exit to the exit wrapper.
using System.Threading;

namespace MonitorFixture
{
    public static class Locks
    {
        public static bool Enter(object o)
        {
            bool taken = false;
            Monitor.Enter(o, ref taken);
            return taken;
        }

        // A lock-taken flag that is already true goes to the managed method, which refuses it.
        public static bool EnterWithTakenFlag(object o)
        {
            bool taken = true;
            try {
                Monitor.Enter(o, ref taken);
            } catch (System.ArgumentException) {
                return false;
            }
            return true;
        }

        public static void Exit(object o)
        {
            Monitor.Exit(o);
        }

        public static int Count(object o, int rounds)
        {
            int n = 0;
            for (int i = 0; i < rounds; i++) {
                lock (o) {
                    lock (o)
                        n++;
                }
            }
            return n;
        }
    }
}
