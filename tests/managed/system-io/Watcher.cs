// A FileSystemWatcher on a fresh temporary directory reports create, change, rename and delete
// through inotify. Exit code 100 on success, otherwise the number of the failed case.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace System.IO
{
    // The file alteration monitor's event call, bound by class name: this platform has no such
    // monitor, and asking it for an event is refused rather than ending the process.
    static class FAMWatcher
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int InternalFAMNextEvent(IntPtr conn, out string filename, out int code, out int reqnum);
    }
}

static unsafe class Program
{
    [DllImport("libc.so.6")] static extern byte* mkdtemp(byte* template);
    [DllImport("libc.so.6")] static extern int open(byte* path, int flags, int mode);
    [DllImport("libc.so.6")] static extern int write(int fd, byte* data, int count);
    [DllImport("libc.so.6")] static extern int close(int fd);
    [DllImport("libc.so.6")] static extern int rename(byte* from, byte* to);
    [DllImport("libc.so.6")] static extern int unlink(byte* path);
    [DllImport("libc.so.6")] static extern int rmdir(byte* path);

    const int O_WRONLY = 1, O_CREAT = 0x40;

    static readonly List<string> events = new List<string>();
    static readonly object gate = new object();

    static byte[] Z(string s)
    {
        byte[] b = new byte[s.Length + 1];
        for (int i = 0; i < s.Length; i++)
            b[i] = (byte)s[i];
        return b;
    }

    static void Record(string what)
    {
        lock (gate)
            events.Add(what);
    }

    static bool WaitFor(string what)
    {
        int start = Environment.TickCount;
        while (Environment.TickCount - start < 20000) {
            lock (gate)
                if (events.Contains(what))
                    return true;
            Thread.Sleep(20);
        }
        return false;
    }

    static int Main()
    {
        string dir;
        fixed (byte* t = Z("/tmp/orva-watch-XXXXXX")) {
            if (mkdtemp(t) == null)
                return 1;
            char[] chars = new char[22];
            for (int i = 0; i < 22; i++)
                chars[i] = (char)t[i];
            dir = new string(chars);
        }
        FileSystemWatcher w = new FileSystemWatcher(dir);
        w.Created += (s, e) => Record("created " + e.Name);
        w.Changed += (s, e) => Record("changed " + e.Name);
        w.Deleted += (s, e) => Record("deleted " + e.Name);
        w.Renamed += (s, e) => Record("renamed " + e.OldName + " " + e.Name + " " + (e.FullPath == dir + "/" + e.Name));
        w.EnableRaisingEvents = true;

        int failed = 0;
        string a = dir + "/a.txt", b = dir + "/b.txt";
        int fd;
        fixed (byte* p = Z(a))
            fd = open(p, O_WRONLY | O_CREAT, 420);
        if (!WaitFor("created a.txt"))
            failed = 10;
        byte x = 42;
        write(fd, &x, 1);
        close(fd);
        if (failed == 0 && !WaitFor("changed a.txt"))
            failed = 11;
        fixed (byte* p = Z(a))
        fixed (byte* q = Z(b))
            rename(p, q);
        if (failed == 0 && !WaitFor("renamed a.txt b.txt True"))
            failed = 12;
        fixed (byte* p = Z(b))
            unlink(p);
        if (failed == 0 && !WaitFor("deleted b.txt"))
            failed = 13;
        w.EnableRaisingEvents = false;
        fixed (byte* p = Z(dir))
            rmdir(p);

        bool refused = false;
        try {
            string name;
            int code, req;
            FAMWatcher.InternalFAMNextEvent(IntPtr.Zero, out name, out code, out req);
        } catch (NotSupportedException) {
            refused = true;
        }
        if (failed == 0 && !refused)
            failed = 14;
        return failed == 0 ? 100 : failed;
    }
}
