// Delegates handed to C as function pointers and C functions called as delegates, through
// libdelegatetest.so: the C side checks results and its own stack pointer. Returns 100, or the
// number of the first failed case.
using System;
using System.Runtime.InteropServices;
using System.Threading;

struct SI { public int A; }
struct SD { public double D; }
struct S3 { public int A, B, C; }

delegate int Compare(IntPtr a, IntPtr b);
delegate int BinOp(int a, int b);
delegate int OtherBinOp(int a, int b);
delegate int IntFn(int x);
delegate SI RetSI(int i);
delegate SD RetSD(int i);
delegate S3 RetS3(int i);

static class Lib
{
    const string L = "libdelegatetest.so";
    [DllImport(L)] public static extern int dt_qsort(int n, IntPtr cmp);
    [DllImport(L)] public static extern int dt_call_stdcall(IntPtr f, int n);
    [DllImport(L)] public static extern int dt_call_cdecl(IntPtr f, int n);
    [DllImport(L)] public static extern int dt_call_si(IntPtr f, int n);
    [DllImport(L)] public static extern int dt_call_sd(IntPtr f, int n);
    [DllImport(L)] public static extern int dt_call_s3(IntPtr f, int n);
    [DllImport(L)] public static extern int dt_s3_eax(IntPtr f);
    [DllImport(L)] public static extern int dt_call_on_thread(IntPtr f, int n);
    [DllImport(L)] public static extern IntPtr dt_get_add();
    [DllImport(L)] public static extern IntPtr dt_get_std_sub();
}

class Adder
{
    int k;
    public Adder(int k) { this.k = k; }
    public int Add(int a, int b) { return a % 7 + b + k; }
}

// The runtime checks of the program's host.
static class Host
{
    [DllImport("__Internal")] public static extern int host_release(IntPtr ftn);
    [DllImport("__Internal")] public static extern int host_vtfixup();
    [DllImport("__Internal")] public static extern int host_delegate_forms();
    [DllImport("__Internal")] public static extern int host_exited_thread_stack(IntPtr f);
}

static unsafe class Program
{
    // Kept reachable while C holds their pointers.
    static Delegate[] keep = new Delegate[16];

    static IntPtr Ptr(int slot, Delegate d)
    {
        keep[slot] = d;
        return Marshal.GetFunctionPointerForDelegate(d);
    }

    static int Cmp(IntPtr a, IntPtr b)
    {
        int x = *(int*)a, y = *(int*)b;
        return x < y ? -1 : x > y ? 1 : 0;
    }

    static int Mod7Plus(int a, int b) { return a % 7 + b; }

    static int Expected(int n, int extra)
    {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += i % 7 + 1 + extra;
        return sum;
    }

    // Threads converting one fresh delegate at once: one publication, so one pointer for all.
    static int started;
    static bool go;

    static bool ConcurrentConversions()
    {
        for (int round = 0; round < 8; round++) {
            int k = round;
            BinOp d = (a, b) => a % 7 + b + k;
            IntPtr[] got = new IntPtr[4];
            Thread[] threads = new Thread[4];
            started = 0;
            go = false;
            for (int t = 0; t < threads.Length; t++) {
                int slot = t;
                threads[t] = new Thread(() => {
                    Interlocked.Increment(ref started);
                    while (!Volatile.Read(ref go))
                        Thread.Sleep(0);
                    got[slot] = Marshal.GetFunctionPointerForDelegate(d);
                });
                threads[t].Start();
            }
            while (Volatile.Read(ref started) < threads.Length)
                Thread.Sleep(0);
            Volatile.Write(ref go, true);
            foreach (Thread t in threads)
                t.Join();
            IntPtr p = Marshal.GetFunctionPointerForDelegate(d);
            foreach (IntPtr g in got)
                if (g != p)
                    return false;
            if (Lib.dt_call_cdecl(p, 10) != Expected(10, k))
                return false;
        }
        return true;
    }

    static int Main()
    {
        // 1: the C library's qsort with a managed comparer.
        if (Lib.dt_qsort(10000, Ptr(0, new Compare(Cmp))) != 1) return 1;

        // 2, 3: callee-pops and caller-pops conventions from Invoke's return-type modifiers.
        const int N = 100000;
        if (Lib.dt_call_stdcall(Ptr(1, new StdBinOp(Mod7Plus)), N) != Expected(N, 0)) return 2;
        if (Lib.dt_call_cdecl(Ptr(2, new CdeclBinOp(Mod7Plus)), N) != Expected(N, 0)) return 3;

        // 4: a delegate with a target (a closure).
        int k = 5;
        BinOp closure = (a, b) => a % 7 + b + k;
        if (Lib.dt_call_cdecl(Ptr(3, closure), 1000) != Expected(1000, 5)) return 4;

        // 5-8: structure results: values, ESP, and EAX holding the buffer.
        if (Lib.dt_call_si(Ptr(4, new RetSI(i => new SI { A = i * 3 })), N) != 1) return 5;
        if (Lib.dt_call_sd(Ptr(5, new RetSD(i => new SD { D = i * 0.5 })), N) != 1) return 6;
        RetS3 s3 = i => new S3 { A = i, B = i + 1, C = -i };
        if (Lib.dt_call_s3(Ptr(6, s3), N) != 1) return 7;
        if (Lib.dt_s3_eax(Ptr(6, s3)) != 1) return 8;

        // 9: one delegate converted twice gives one pointer, which converts back to it.
        Compare cmp = Cmp;
        IntPtr p1 = Ptr(7, cmp), p2 = Marshal.GetFunctionPointerForDelegate(cmp);
        if (p1 != p2) return 9;
        if (!ReferenceEquals(Marshal.GetDelegateForFunctionPointer(p1, typeof(Compare)), cmp)) return 9;

        // 10: C functions called through delegates, one of them through two delegate types.
        IntPtr add = Lib.dt_get_add();
        BinOp b1 = (BinOp)Marshal.GetDelegateForFunctionPointer(add, typeof(BinOp));
        OtherBinOp b2 = (OtherBinOp)Marshal.GetDelegateForFunctionPointer(add, typeof(OtherBinOp));
        if (b1(2, 3) != 5 || b2(4, 5) != 9) return 10;
        StdBinOp sub = (StdBinOp)Marshal.GetDelegateForFunctionPointer(Lib.dt_get_std_sub(), typeof(StdBinOp));
        int acc = 0;
        for (int i = 0; i < 1000; i++)
            acc += sub(i, 1);
        if (acc != 1000 * 999 / 2 - 1000) return 10;

        // 11: one method for two delegate types with different conventions: each its own wrapper.
        if (Lib.dt_call_cdecl(Ptr(8, new CdeclBinOp(Mod7Plus)), 1000) != Expected(1000, 0)) return 11;
        if (Lib.dt_call_stdcall(Ptr(9, new StdBinOp(Mod7Plus)), 1000) != Expected(1000, 0)) return 11;

        // 12: a thread the runtime has never seen calls an allocating callback.
        IntFn alloc = x => new int[x % 5 + 1].Length;
        int expect = 0;
        for (int i = 0; i < 10000; i++)
            expect += i % 5 + 1;
        if (Lib.dt_call_on_thread(Ptr(10, alloc), 10000) != expect) return 12;

        // 13: delegates with different targets over one method get wrappers of their own;
        // delegates without a target share one.
        Adder two = new Adder(2), three = new Adder(3);
        IntPtr pa = Ptr(11, new BinOp(two.Add)), pb = Ptr(12, new BinOp(three.Add));
        if (pa == pb || Lib.dt_call_cdecl(pa, 10) != Expected(10, 2) || Lib.dt_call_cdecl(pb, 10) != Expected(10, 3))
            return 13;
        if (Ptr(13, new BinOp(Mod7Plus)) != Ptr(14, new BinOp(Mod7Plus))) return 13;

        // 14: an open-instance delegate has no native form.
        try {
            Marshal.GetFunctionPointerForDelegate(Holder.OpenGet());
            return 14;
        } catch (NotSupportedException) {
        }

        // 15: releasing a pointer clears it and unmaps it; a second release frees nothing. The
        // pointer then converts to a new delegate that still reaches the (shared) wrapper.
        Compare fresh = Cmp;
        IntPtr pf = Ptr(15, fresh);
        if (Host.host_release(pf) != 1) return 15;
        Compare again = (Compare)Marshal.GetDelegateForFunctionPointer(pf, typeof(Compare));
        int lo = 1, hi = 2;
        if (ReferenceEquals(again, fresh) || again((IntPtr)(&lo), (IntPtr)(&hi)) != -1) return 15;
        // a delegate with a target: its wrapper and handle are freed with the pointer
        if (Host.host_release(Ptr(11, new BinOp(new Adder(4).Add))) != 1) return 15;

        // 16: VTableFixup slots called from C.
        int vt = Host.host_vtfixup();
        if (vt != 0) return 160 + vt;

        // 17: closed over null, open instance, and an open-instance wrapper met with a target.
        int forms = Host.host_delegate_forms();
        if (forms != 0) return 170 + forms;

        // 18: concurrent conversions of one delegate agree on its pointer.
        if (!ConcurrentConversions()) return 18;

        // 19: a thread that called back and exited leaves nothing of its signal stack behind,
        // and cleaning up its record later harms no other mapping.
        int exited = Host.host_exited_thread_stack(Ptr(10, alloc));
        if (exited != 0) return 190 + exited;
        return 100;
    }
}
