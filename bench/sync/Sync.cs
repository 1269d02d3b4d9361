// Synchronisation under load, one kind per run:
//   lock N         four threads each take a shared lock N times around a counter update
//   pingpong N     two threads hand a turn back and forth N times with Monitor.Wait and Pulse
//   interlocked N  one thread increments a counter N times with Interlocked.Increment
// Usage: Sync.exe KIND [N]; prints the checksum the reference prints.
using System;
using System.Threading;

public static class SyncBench
{
    static readonly object gate = new object();
    static int count;
    static uint counter;
    static int turn;
    static int exchanges;

    static int Number(string s)
    {
        int n = 0;
        for (int i = 0; i < s.Length; i++)
            n = n * 10 + (s[i] - '0');
        return n;
    }

    static void Locker()
    {
        for (int i = 0; i < count; i++) {
            lock (gate) {
                counter = counter * 3 + 1;
            }
        }
    }

    // Player p waits for turn == p, counts the exchange and passes the turn on.
    static void Player(object state)
    {
        int p = (int)state;
        lock (gate) {
            for (int i = 0; i < count; i++) {
                while (turn != p)
                    Monitor.Wait(gate);
                exchanges++;
                turn = 1 - p;
                Monitor.Pulse(gate);
            }
        }
    }

    public static int Main(string[] args)
    {
        string kind = args.Length > 0 ? args[0] : "lock";
        if (kind == "lock") {
            count = args.Length > 1 ? Number(args[1]) : 200000;
            Thread[] threads = new Thread[4];
            for (int i = 0; i < threads.Length; i++) {
                threads[i] = new Thread(Locker);
                threads[i].Start();
            }
            foreach (Thread t in threads)
                t.Join();
            Console.WriteLine("checksum " + counter.ToString());
        } else if (kind == "pingpong") {
            count = args.Length > 1 ? Number(args[1]) : 20000;
            Thread other = new Thread(Player);
            other.Start(1);
            Player(0);
            other.Join();
            Console.WriteLine("checksum " + exchanges.ToString());
        } else if (kind == "interlocked") {
            count = args.Length > 1 ? Number(args[1]) : 5000000;
            int value = 0;
            for (int i = 0; i < count; i++)
                Interlocked.Increment(ref value);
            Console.WriteLine("checksum " + value.ToString());
        } else {
            Console.WriteLine("unknown kind " + kind);
            return 2;
        }
        return 0;
    }
}
