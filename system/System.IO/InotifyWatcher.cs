// One inotify instance per watched directory, read on a background thread: each record is
// {int wd, uint mask, uint cookie, uint len, name[len]}.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace System.IO
{
    internal sealed unsafe class InotifyWatcher
    {
        private const uint IN_MODIFY = 0x2, IN_ATTRIB = 0x4, IN_MOVED_FROM = 0x40, IN_MOVED_TO = 0x80,
            IN_CREATE = 0x100, IN_DELETE = 0x200, IN_ONLYDIR = 0x01000000;

        private readonly FileSystemWatcher owner;
        private readonly int fd;
        private readonly int wd;
        private volatile bool stopping;
        private Thread thread;

        private InotifyWatcher(FileSystemWatcher owner, int fd, int wd)
        {
            this.owner = owner;
            this.fd = fd;
            this.wd = wd;
        }

        internal static InotifyWatcher Start(FileSystemWatcher owner, string path)
        {
            int fd = GetInotifyInstance();
            if (fd == -1)
                throw new IOException("inotify is not available");
            uint mask = IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR;
            int wd = AddWatch(fd, path, (int)mask);
            if (wd == -1) {
                close(fd);
                throw new IOException("Cannot watch " + path);
            }
            InotifyWatcher w = new InotifyWatcher(owner, fd, wd);
            w.thread = new Thread(w.Monitor);
            w.thread.IsBackground = true;
            w.thread.Start();
            return w;
        }

        internal void Stop()
        {
            stopping = true;
            // Removing the watch queues IN_IGNORED, which wakes the reader.
            RemoveWatch(fd, wd);
            thread.Join(5000);
            close(fd);
        }

        private void Monitor()
        {
            byte[] buffer = new byte[8192];
            string pendingMove = null;
            uint pendingCookie = 0;
            while (!stopping) {
                int n;
                fixed (byte* p = buffer)
                    n = read(fd, p, buffer.Length);
                if (n <= 0)
                    continue;   // interrupted; the stop flag decides
                int at = 0;
                while (at + 16 <= n) {
                    uint mask, cookie;
                    int len;
                    fixed (byte* p = &buffer[at]) {
                        mask = *(uint*)(p + 4);
                        cookie = *(uint*)(p + 8);
                        len = *(int*)(p + 12);
                    }
                    string name = NameAt(buffer, at + 16, len);
                    at += 16 + len;
                    if (stopping || name == null)
                        continue;
                    if (pendingMove != null && ((mask & IN_MOVED_TO) == 0 || cookie != pendingCookie)) {
                        owner.Dispatch(WatcherChangeTypes.Deleted, pendingMove, null);
                        pendingMove = null;
                    }
                    if ((mask & IN_MOVED_FROM) != 0) {
                        pendingMove = name;
                        pendingCookie = cookie;
                    } else if ((mask & IN_MOVED_TO) != 0) {
                        if (pendingMove != null) {
                            owner.Dispatch(WatcherChangeTypes.Renamed, name, pendingMove);
                            pendingMove = null;
                        } else {
                            owner.Dispatch(WatcherChangeTypes.Created, name, null);
                        }
                    } else if ((mask & IN_CREATE) != 0) {
                        owner.Dispatch(WatcherChangeTypes.Created, name, null);
                    } else if ((mask & IN_DELETE) != 0) {
                        owner.Dispatch(WatcherChangeTypes.Deleted, name, null);
                    } else if ((mask & (IN_MODIFY | IN_ATTRIB)) != 0) {
                        owner.Dispatch(WatcherChangeTypes.Changed, name, null);
                    }
                }
                // A move out of the directory has no partner in the same read.
                if (pendingMove != null) {
                    owner.Dispatch(WatcherChangeTypes.Deleted, pendingMove, null);
                    pendingMove = null;
                }
            }
        }

        // The NUL-padded name of a record; null for an event on the directory itself.
        private static string NameAt(byte[] buffer, int start, int len)
        {
            int end = start;
            while (end < start + len && buffer[end] != 0)
                end++;
            if (end == start)
                return null;
            return Encoding.UTF8.GetString(buffer, start, end - start);
        }

        [DllImport("libc.so.6")]
        private static extern int read(int fd, byte* buffer, int count);

        [DllImport("libc.so.6")]
        private static extern int close(int fd);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int GetInotifyInstance();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int AddWatch(int fd, string name, int mask);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int RemoveWatch(int fd, int wd);
    }
}
