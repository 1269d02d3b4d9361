// The terminal driver on the slave side of a pseudo-terminal (run by pty-harness, which plays
// the user: it reads the markers written here, checks the terminal modes and types). The
// driver's internal calls are declared here under the class name the runtime binds them by.
// Exit code 100 on success, otherwise the number of the failed case.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace System
{
    static unsafe class ConsoleDriver
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool Isatty(IntPtr handle);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int InternalKeyAvailable(int ms_timeout);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool TtySetup(string keypadXmit, string teardown, out byte[] control_characters,
                                           out int* address);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SetEcho(bool wantEcho);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SetBreak(bool wantBreak);
    }
}

namespace ConsoleChecks
{
    static unsafe class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte* buffer, int count);
        [DllImport("libc.so.6")] static extern int write(int fd, byte* buffer, int count);
        [DllImport("libc.so.6")] static extern int open(byte* path, int flags);
        [DllImport("libc.so.6")] static extern int dup2(int from, int to);
        [DllImport("libc.so.6")] static extern int setenv(byte* name, byte* value, int overwrite);
        [DllImport("libc.so.6")] static extern int unsetenv(byte* name);
        [DllImport("libc.so.6")] static extern int getpid();
        [DllImport("libc.so.6")] static extern int syscall(int number, int a, int b, int c);
        [DllImport("libc.so.6")] static extern int dup(int fd);
        [DllImport("libc.so.6")] static extern int close(int fd);
        [DllImport("libc.so.6")] static extern int raise(int signal);
        [DllImport("libc.so.6")] static extern int* __errno_location();

        const int SYS_gettid = 224, SYS_tgkill = 270, SIGWINCH = 28;

        static int failed;

        static void Check(bool ok, int id)
        {
            if (!ok && failed == 0)
                failed = id;
        }

        static byte[] Z(string s)
        {
            byte[] b = new byte[s.Length + 1];
            for (int i = 0; i < s.Length; i++)
                b[i] = (byte)s[i];
            return b;
        }

        static void Mark(string text)
        {
            byte[] b = Z(text + "\n");
            fixed (byte* p = b)
                write(1, p, b.Length - 1);
        }

        static int ReadByte()
        {
            byte b;
            int n = read(0, &b, 1);
            return n == 1 ? b : -1;
        }

        static void SetEnv(string name, string value)
        {
            fixed (byte* n = Z(name))
            fixed (byte* v = Z(value))
                setenv(n, v, 1);
        }

        static void UnsetEnv(string name)
        {
            fixed (byte* n = Z(name))
                unsetenv(n);
        }

        static volatile bool collecting;

        static void Collector()
        {
            while (collecting)
                GC.Collect();
        }

        static volatile int readerTid;
        static int readerResult = -2;

        static void Reader()
        {
            readerTid = syscall(SYS_gettid, 0, 0, 0);
            readerResult = ReadByte();
        }

        static volatile int cancelThread;

        static void OnCancel(object sender, ConsoleCancelEventArgs e)
        {
            cancelThread = Thread.CurrentThread.ManagedThreadId;
            e.Cancel = true;
        }

        static bool WaitFor(Func<bool> done, int ms)
        {
            int start = Environment.TickCount;
            while (!done()) {
                if (Environment.TickCount - start > ms)
                    return false;
                Thread.Sleep(20);
            }
            return true;
        }

        static int Tty(bool cancel)
        {
            byte[] cc, cc2;
            int* size, size2;
            Check(ConsoleDriver.Isatty((IntPtr)0), 1);
            Check(ConsoleDriver.TtySetup("KP", "TD!", out cc, out size), 2);
            Check(cc != null && cc.Length == 17 && cc[0] == 3 && cc[5] == 0 && cc[6] == 1 && cc[7] == 0, 3);
            Check(*size == ((100 << 16) | 40), 4);
            Check(ConsoleDriver.TtySetup("KP2", "XX", out cc2, out size2) && size2 == size && cc2 != cc, 5);
            Console.CancelKeyPress += OnCancel;
            Mark("<setup>");

            // The harness resizes the terminal: SIGWINCH updates the size word.
            Check(WaitFor(() => *size == ((120 << 16) | 50), 10000), 6);
            Check(ConsoleDriver.SetEcho(false), 7);
            Check(ConsoleDriver.SetEcho(false), 8);
            Mark("<echo>");

            // Waiting for keys is not restarted from the beginning by every collection.
            collecting = true;
            Thread gc = new Thread(Collector);
            gc.Start();
            int t0 = Environment.TickCount;
            int n = ConsoleDriver.InternalKeyAvailable(1500);
            int elapsed = Environment.TickCount - t0;
            Check(n == 0 && elapsed >= 1400 && elapsed < 5000, 9);
            Mark("<type3>");
            Check(WaitFor(() => ConsoleDriver.InternalKeyAvailable(200) == 3, 10000), 10);
            collecting = false;
            gc.Join();
            Check(ReadByte() == 'a' && ReadByte() == 'b' && ReadByte() == 'c', 11);
            Check(!Console.KeyAvailable, 12);

            // A blocking read on another thread survives a resize signal sent to that thread.
            Thread reader = new Thread(Reader);
            reader.Start();
            Check(WaitFor(() => readerTid != 0, 10000), 13);
            Thread.Sleep(300);
            syscall(SYS_tgkill, getpid(), readerTid, SIGWINCH);
            Thread.Sleep(100);
            Mark("<reader>");
            Check(reader.Join(10000) && readerResult == 'r', 14);

            // A handler whose own calls fail leaves the interrupted code's errno alone: with
            // standard input away from the terminal the resize handler's size query fails.
            int tty = dup(0), nul;
            fixed (byte* p = Z("/dev/null"))
                nul = open(p, 0);
            dup2(nul, 0);
            close(nul);
            int* err = __errno_location();
            *err = 1234;
            raise(SIGWINCH);
            int after = *err;
            dup2(tty, 0);
            close(tty);
            Check(after == 1234, 21);

            // Ctrl+C read as input, then as the interrupt key again.
            Console.TreatControlCAsInput = true;
            Check(Console.TreatControlCAsInput, 15);
            Mark("<break>");
            Check(ReadByte() == 3, 16);
            Console.TreatControlCAsInput = false;
            Mark("<sigint>");
            Check(ReadByte() == 'z', 17);

            // After a job-control continue the driver's modes are back and the keypad string
            // is written again.
            Mark("<cont>");
            Check(ReadByte() == 'k', 20);
            if (cancel) {
                Check(WaitFor(() => cancelThread != 0, 10000), 18);
                Check(cancelThread != Thread.CurrentThread.ManagedThreadId, 19);
            }
            return failed == 0 ? 100 : failed;
        }

        // Without a terminal the size comes from COLUMNS and LINES, both or neither.
        static int NoSize()
        {
            fixed (byte* p = Z("/dev/null"))
                dup2(open(p, 0), 0);
            byte[] cc;
            int* size;
            UnsetEnv("LINES");
            SetEnv("COLUMNS", "80");
            Check(!ConsoleDriver.TtySetup(null, null, out cc, out size), 30);
            Check(*size == -1, 31);
            SetEnv("LINES", "25");
            ConsoleDriver.TtySetup(null, null, out cc, out size);
            Check(*size == 0x00500019, 32);
            Check(!ConsoleDriver.Isatty((IntPtr)0), 33);
            return failed == 0 ? 100 : failed;
        }

        static int Main(string[] args)
        {
            string mode = args.Length > 0 ? args[0] : "";
            if (mode == "tty")
                return Tty(false);
            if (mode == "cancel")
                return Tty(true);
            if (mode == "nosize")
                return NoSize();
            return 1;
        }
    }
}
