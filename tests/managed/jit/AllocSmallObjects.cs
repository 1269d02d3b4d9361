// Objects of every small size with references, allocated in place from per-thread lists: fields
// start cleared, the objects survive collections while reachable and are not shared between
// threads, and a larger class keeps working beside them. Several threads build and check lists
// while another collects. Returns 100, or the number of the first failing case.
using System;
using System.Threading;

class N1 { public N1 Next; }
class N2 { public N2 Next; public int A; }
class N3 { public N3 Next; public int A, B; }
class N7 { public N7 Next; public object O; public long L; public int A, B; }
class N14 { public N14 Next; public object O1, O2; public long L1, L2; public int A, B, C, D, E; }
class Big { public Big Next; public long L1, L2, L3, L4, L5, L6, L7, L8; public int A; }

static class Program
{
    static volatile bool stop;

    // Builds a list of n objects of each kind, tagged with the thread's number, and checks them.
    static int Work(int tag, int n)
    {
        N1 a = null; N2 b = null; N3 c = null; N7 d = null; N14 e = null; Big f = null;
        for (int i = 0; i < n; i++) {
            var x1 = new N1();
            if (x1.Next != null) return 1;
            x1.Next = a; a = x1;
            var x2 = new N2();
            if (x2.Next != null || x2.A != 0) return 2;
            x2.Next = b; x2.A = tag + i; b = x2;
            var x3 = new N3();
            if (x3.A != 0 || x3.B != 0) return 3;
            x3.Next = c; x3.A = tag; x3.B = i; c = x3;
            var x7 = new N7();
            if (x7.O != null || x7.L != 0 || x7.B != 0) return 4;
            x7.Next = d; x7.O = x3; x7.L = ((long)tag << 32) | (uint)i; d = x7;
            var x14 = new N14();
            if (x14.O2 != null || x14.L2 != 0 || x14.E != 0) return 5;
            x14.Next = e; x14.O1 = x7; x14.O2 = "s"; x14.E = i; e = x14;
            var big = new Big();
            if (big.L8 != 0 || big.A != 0) return 6;
            big.Next = f; big.A = i; f = big;
        }
        for (int i = n - 1; i >= 0; i--) {
            if (a == null) return 10;
            a = a.Next;
            if (b.A != tag + i) return 11;
            b = b.Next;
            if (c.A != tag || c.B != i) return 12;
            c = c.Next;
            if (d.L != (((long)tag << 32) | (uint)i) || ((N3)d.O).B != i) return 13;
            d = d.Next;
            if (e.E != i || ((N7)e.O1).L != (((long)tag << 32) | (uint)i) || (string)e.O2 != "s") return 14;
            e = e.Next;
            if (f.A != i) return 15;
            f = f.Next;
        }
        return a == null && b == null && f == null ? 0 : 16;
    }

    static int Main()
    {
        if (Work(0, 1000) != 0) return 1;

        Thread collector = new Thread(() => { while (!stop) { GC.Collect(); Thread.Sleep(1); } });
        collector.Start();
        int[] results = new int[4];
        Thread[] workers = new Thread[4];
        for (int t = 0; t < workers.Length; t++) {
            int tag = (t + 1) * 1000000;
            int slot = t;
            workers[t] = new Thread(() => {
                for (int round = 0; round < 20 && results[slot] == 0; round++)
                    results[slot] = Work(tag, 2000);
            });
            workers[t].Start();
        }
        foreach (Thread w in workers)
            w.Join();
        stop = true;
        collector.Join();
        for (int t = 0; t < results.Length; t++)
            if (results[t] != 0) return 20 + t * 20 + results[t];
        return 100;
    }
}
