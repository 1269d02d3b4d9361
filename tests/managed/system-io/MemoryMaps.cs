// Memory maps through the runtime's seven internal calls, declared here under the class name the
// runtime binds them by. Exit code 100 on success, otherwise the number of the failed case.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.IO.MemoryMappedFiles
{
    static class MemoryMapImpl
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr OpenFileInternal(string path, int mode, string mapName, ref long capacity,
                                                     int access, int options, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr OpenHandleInternal(IntPtr handle, string mapName, ref long capacity, int access,
                                                       int options, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void CloseMapping(IntPtr handle);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Flush(IntPtr view);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void ConfigureHandleInheritability(IntPtr handle, bool inheritable);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool Unmap(IntPtr view);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int MapInternal(IntPtr handle, long offset, ref long size, int access,
                                             out IntPtr view, out IntPtr address);
    }
}

namespace MapChecks
{
    using System.IO.MemoryMappedFiles;

    static unsafe class Program
    {
        const int CreateNew = 1, Create = 2, Open = 3, OpenOrCreate = 4;
        const int ReadWrite = 0, Read = 1, Write = 2, CopyOnWrite = 3, ReadExecute = 4;

        [DllImport("libc.so.6")] static extern int open(byte* path, int flags, int mode);
        [DllImport("libc.so.6")] static extern int write(int fd, byte* data, int count);
        [DllImport("libc.so.6")] static extern int pread(int fd, byte* data, int count, int offset);
        [DllImport("libc.so.6")] static extern int close(int fd);
        [DllImport("libc.so.6")] static extern int unlink(byte* path);
        [DllImport("libc.so.6")] static extern int getpid();
        [DllImport("libc.so.6")] static extern int fcntl(int fd, int cmd, int arg);
        [DllImport("libc.so.6")] static extern int read(int fd, byte* data, int count);

        const int O_RDWR = 2, O_CREAT = 0x40, O_TRUNC = 0x200, F_GETFD = 1, FD_CLOEXEC = 1;

        static int failed;

        // A C string for the libc calls.
        static byte[] Z(string s)
        {
            byte[] b = new byte[s.Length + 1];
            for (int i = 0; i < s.Length; i++)
                b[i] = (byte)s[i];
            return b;
        }

        static int open(string path, int flags, int mode) { fixed (byte* p = Z(path)) return open(p, flags, mode); }
        static int unlink(string path) { fixed (byte* p = Z(path)) return unlink(p); }
        static int write(int fd, byte[] data, int count) { fixed (byte* p = data) return write(fd, p, count); }
        static int pread(int fd, byte[] data, int count, int offset) { fixed (byte* p = data) return pread(fd, p, count, offset); }

        static void Check(bool ok, int id)
        {
            if (!ok && failed == 0)
                failed = id;
        }

        static string TempPath(string tag)
        {
            return "/tmp/orva-maps-" + getpid() + "-" + tag;
        }

        static IntPtr OpenFile(string path, int mode, string name, ref long capacity, int access, out int error)
        {
            return MemoryMapImpl.OpenFileInternal(path, mode, name, ref capacity, access, 0, out error);
        }

        static long Hex(string text)
        {
            long value = 0;
            foreach (char c in text)
                value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            return value;
        }

        // The protection and sharing of the mapping that holds address, as the process's map
        // list writes them ("r-xs"), or null.
        static string Protection(IntPtr address)
        {
            var text = new System.Text.StringBuilder();
            int fd = open("/proc/self/maps", 0, 0);
            byte[] buffer = new byte[4096];
            int n;
            fixed (byte* p = buffer)
                while ((n = read(fd, p, buffer.Length)) > 0)
                    for (int i = 0; i < n; i++)
                        text.Append((char)buffer[i]);
            close(fd);
            long at = (long)address;
            foreach (string line in text.ToString().Split('\n')) {
                int dash = line.IndexOf('-'), space = line.IndexOf(' ');
                if (dash < 0 || space < dash)
                    continue;
                if (Hex(line.Substring(0, dash)) <= at && at < Hex(line.Substring(dash + 1, space - dash - 1)))
                    return line.Substring(space + 1, 4);
            }
            return null;
        }

        static int MakeFile(string path, int length)
        {
            int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 420);
            if (length > 0)
                write(fd, new byte[length], length);
            return fd;
        }

        static void NamedMemoryMaps()
        {
            string name = "orva-map-" + getpid();
            long capacity = 5000;
            int error;
            IntPtr a = OpenFile(null, OpenOrCreate, name, ref capacity, ReadWrite, out error);
            Check(a != IntPtr.Zero && error == 0 && capacity == 8192, 10);
            long again = 5000;
            IntPtr b = OpenFile(null, OpenOrCreate, name, ref again, ReadWrite, out error);
            Check(b == a && error == 0, 11);
            // Both handles see the same pages.
            long size = 0;
            IntPtr view, address;
            Check(MemoryMapImpl.MapInternal(a, 0, ref size, ReadWrite, out view, out address) == 0, 12);
            Check(size == 8192, 13);
            *(int*)address = 0x1234567;
            IntPtr view2, address2;
            long size2 = 4;
            Check(MemoryMapImpl.MapInternal(b, 0, ref size2, Read, out view2, out address2) == 0, 14);
            Check(*(int*)address2 == 0x1234567, 15);
            Check(MemoryMapImpl.Unmap(view) && MemoryMapImpl.Unmap(view2), 16);

            IntPtr none = OpenFile(null, CreateNew, name, ref again, ReadWrite, out error);
            Check(none == IntPtr.Zero && error == 4, 17);
            MemoryMapImpl.CloseMapping(a);
            long c3 = 4096;
            IntPtr still = OpenFile(null, Open, name, ref c3, ReadWrite, out error);
            Check(still == a && error == 0, 18);
            MemoryMapImpl.CloseMapping(still);
            MemoryMapImpl.CloseMapping(b);
            IntPtr gone = OpenFile(null, Open, name, ref c3, ReadWrite, out error);
            Check(gone == IntPtr.Zero && error == 3, 19);

            long one = 1;
            Check(OpenFile(null, OpenOrCreate, name, ref one, ReadWrite, out error) == IntPtr.Zero && error == 7, 20);
            long some = 100;
            Check(OpenFile(null, Create, name, ref some, ReadWrite, out error) == IntPtr.Zero && error == 8, 21);
        }

        static void FileMaps()
        {
            string missing = TempPath("missing");
            unlink(missing);
            int error;
            long capacity = 0;
            Check(OpenFile(missing, Open, null, ref capacity, ReadWrite, out error) == IntPtr.Zero && error == 3, 30);
            Check(OpenFile(missing, CreateNew, null, ref capacity, ReadWrite, out error) == IntPtr.Zero && error == 2, 31);
            capacity = 100;
            IntPtr h = OpenFile(missing, CreateNew, null, ref capacity, ReadWrite, out error);
            Check(h != IntPtr.Zero && error == 0 && capacity == 4096, 32);
            MemoryMapImpl.CloseMapping(h);
            capacity = 0;
            h = OpenFile(missing, CreateNew, null, ref capacity, ReadWrite, out error);
            Check(h == IntPtr.Zero && error == 4, 33);
            unlink(missing);

            string ten = TempPath("ten");
            close(MakeFile(ten, 10));
            capacity = 4;
            Check(OpenFile(ten, Open, null, ref capacity, ReadWrite, out error) == IntPtr.Zero && error == 2, 34);
            capacity = 0;
            h = OpenFile(ten, Open, null, ref capacity, ReadWrite, out error);
            Check(h != IntPtr.Zero && capacity == 4096, 35);

            // A view at 5000 starts at the page boundary below it.
            long size = 100;
            IntPtr view, address;
            capacity = 8192;
            IntPtr big = OpenFile(ten, OpenOrCreate, null, ref capacity, ReadWrite, out error);
            Check(big != IntPtr.Zero && capacity == 8192, 36);
            Check(MemoryMapImpl.MapInternal(big, 5000, ref size, ReadWrite, out view, out address) == 0, 37);
            Check(size == 100, 38);
            IntPtr* rec = (IntPtr*)view;
            Check((long)address - (long)rec[0] == 904 && (int)rec[2] == 1004, 39);
            *(byte*)address = 42;
            MemoryMapImpl.Flush(view);
            Check(MemoryMapImpl.Unmap(view), 40);
            int fd = open(ten, O_RDWR, 0);
            byte[] back = new byte[1];
            Check(pread(fd, back, 1, 5000) == 1 && back[0] == 42, 41);

            // Write and ReadExecute views map; copy-on-write does not reach the file.
            size = 16;
            Check(MemoryMapImpl.MapInternal(big, 0, ref size, Write, out view, out address) == 0, 42);
            *(byte*)address = 7;
            MemoryMapImpl.Unmap(view);
            size = 16;
            Check(MemoryMapImpl.MapInternal(big, 0, ref size, ReadExecute, out view, out address) == 0, 43);
            Check(*(byte*)address == 7, 44);
            Check(Protection(address) == "r-xs", 57);
            MemoryMapImpl.Unmap(view);
            size = 16;
            Check(MemoryMapImpl.MapInternal(big, 0, ref size, CopyOnWrite, out view, out address) == 0, 45);
            *(byte*)address = 9;
            MemoryMapImpl.Unmap(view);
            Check(pread(fd, back, 1, 0) == 1 && back[0] == 7, 46);
            MemoryMapImpl.CloseMapping(big);
            MemoryMapImpl.CloseMapping(h);

            // Names are unique across file maps; a descriptor map may take a free name.
            string name = "orva-file-map-" + getpid();
            capacity = 0;
            h = OpenFile(ten, Open, name, ref capacity, ReadWrite, out error);
            Check(h != IntPtr.Zero, 47);
            string other = TempPath("other");
            close(MakeFile(other, 10));
            capacity = 0;
            Check(OpenFile(other, Open, name, ref capacity, ReadWrite, out error) == IntPtr.Zero && error == 4, 48);
            capacity = 0;
            Check(MemoryMapImpl.OpenHandleInternal((IntPtr)fd, name, ref capacity, ReadWrite, 0, out error) == IntPtr.Zero
                  && error == 4, 49);
            capacity = 0;
            IntPtr byFd = MemoryMapImpl.OpenHandleInternal((IntPtr)fd, name + "-fd", ref capacity, ReadWrite, 0, out error);
            Check(byFd != IntPtr.Zero && error == 0 && capacity == 8192, 50);
            int mapFd = ((int*)byFd)[4];
            MemoryMapImpl.ConfigureHandleInheritability(byFd, true);
            Check((fcntl(mapFd, F_GETFD, 0) & FD_CLOEXEC) == 0, 51);
            MemoryMapImpl.ConfigureHandleInheritability(byFd, false);
            Check((fcntl(mapFd, F_GETFD, 0) & FD_CLOEXEC) != 0, 52);
            MemoryMapImpl.CloseMapping(byFd);
            MemoryMapImpl.CloseMapping(h);
            capacity = 0;
            h = OpenFile(other, Open, name, ref capacity, ReadWrite, out error);
            Check(h != IntPtr.Zero && error == 0, 53);
            MemoryMapImpl.CloseMapping(h);
            close(fd);
            unlink(ten);
            unlink(other);

            // A file opened for writing only still maps for writing, and the bytes reach it.
            string writeOnly = TempPath("write-only");
            capacity = 4096;
            IntPtr w = OpenFile(writeOnly, CreateNew, null, ref capacity, Write, out error);
            Check(w != IntPtr.Zero && error == 0, 54);
            if (w != IntPtr.Zero) {
                size = 16;
                bool mapped = MemoryMapImpl.MapInternal(w, 100, ref size, Write, out view, out address) == 0;
                Check(mapped, 55);
                if (mapped) {
                    *(byte*)address = 77;
                    MemoryMapImpl.Unmap(view);
                }
                MemoryMapImpl.CloseMapping(w);
            }
            fd = open(writeOnly, O_RDWR, 0);
            Check(pread(fd, back, 1, 100) == 1 && back[0] == 77, 56);
            close(fd);
            unlink(writeOnly);
        }

        static void Refusals()
        {
            string path = TempPath("refused");
            long capacity = 0;
            int error;
            int caught = 0;
            try {
                OpenFile(path, 9, null, ref capacity, ReadWrite, out error);
            } catch (ArgumentOutOfRangeException) {
                caught++;
            }
            try {
                OpenFile(path, OpenOrCreate, null, ref capacity, 6, out error);
            } catch (ArgumentOutOfRangeException) {
                caught++;
            }
            Check(caught == 2, 60);
        }

        static int Main()
        {
            NamedMemoryMaps();
            FileMaps();
            Refusals();
            return failed == 0 ? 100 : failed;
        }
    }
}
