// Files and directories over the runtime's file primitives: FileStream, File, Directory and the
// path characters. Failures arrive as Win32 error codes and become the class library's exceptions.
using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace System.IO
{
    public enum FileMode { CreateNew = 1, Create = 2, Open = 3, OpenOrCreate = 4, Truncate = 5, Append = 6 }

    [Flags]
    public enum FileAccess { Read = 1, Write = 2, ReadWrite = 3 }

    [Flags]
    public enum FileShare { None = 0, Read = 1, Write = 2, ReadWrite = 3, Delete = 4, Inheritable = 16 }

    [Flags]
    public enum FileOptions
    {
        None = 0,
        Encrypted = 0x4000,
        DeleteOnClose = 0x4000000,
        SequentialScan = 0x8000000,
        RandomAccess = 0x10000000,
        Asynchronous = 0x40000000,
        WriteThrough = unchecked((int)0x80000000),
    }

    public enum SeekOrigin { Begin = 0, Current = 1, End = 2 }

    [Flags]
    public enum FileAttributes
    {
        ReadOnly = 0x1,
        Hidden = 0x2,
        System = 0x4,
        Directory = 0x10,
        Archive = 0x20,
        Device = 0x40,
        Normal = 0x80,
        Temporary = 0x100,
        Encrypted = 0x4000,
    }

    // GetFileStat's record; the runtime fills it (corlib/LAYOUTS.md).
    [StructLayout(LayoutKind.Sequential)]
    internal struct OrvaIOStat
    {
        public FileAttributes Attributes;
        public long Length;
        public long CreationTime;
        public long LastAccessTime;
        public long LastWriteTime;
    }

    internal static partial class OrvaIO
    {
        public static readonly IntPtr InvalidHandle = (IntPtr)(-1);

        internal static Exception ErrorToException(OrvaIOError error, string path)
        {
            switch (error) {
            case OrvaIOError.ERROR_FILE_NOT_FOUND:
                return new FileNotFoundException("Could not find file \"" + path + "\"", path);
            case OrvaIOError.ERROR_PATH_NOT_FOUND:
                return new IOException("Could not find a part of the path \"" + path + "\".");
            case OrvaIOError.ERROR_ACCESS_DENIED:
                return new IOException("Access to the path \"" + path + "\" is denied.");
            case OrvaIOError.ERROR_FILE_EXISTS:
                return new IOException("Cannot create \"" + path + "\" because a file with the same name already exists.");
            default:
                return new IOException("Win32 IO returned " + ((int)error).ToString() + ". Path: " + path);
            }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr Open(string path, FileMode mode, FileAccess access, FileShare share, FileOptions options, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool Close(IntPtr handle, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int Read(IntPtr handle, byte[] dest, int dest_offset, int count, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long Seek(IntPtr handle, long offset, SeekOrigin origin, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long GetLength(IntPtr handle, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SetLength(IntPtr handle, long length, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool CreateDirectory(string path, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool RemoveDirectory(string path, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool DeleteFile(string path, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool MoveFile(string path, string dest, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool CopyFile(string path, string dest, bool overwrite, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern FileAttributes GetFileAttributes(string path, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool GetFileStat(string path, out OrvaIOStat stat, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string[] GetFileSystemEntries(string path, string path_with_pattern, int attrs, int mask, out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string GetCurrentDirectory(out OrvaIOError error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SetCurrentDirectory(string path, out OrvaIOError error);

        public static extern char DirectorySeparatorChar
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern char AltDirectorySeparatorChar
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern char PathSeparator
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern char VolumeSeparatorChar
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern char[] InvalidPathChars
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }

    public class FileStream : Stream
    {
        IntPtr handle;
        string name;
        bool canRead, canWrite;

        public FileStream(string path, FileMode mode)
            : this(path, mode, mode == FileMode.Append ? FileAccess.Write : FileAccess.ReadWrite, FileShare.Read)
        {
        }

        public FileStream(string path, FileMode mode, FileAccess access)
            : this(path, mode, access, FileShare.Read)
        {
        }

        public FileStream(string path, FileMode mode, FileAccess access, FileShare share)
        {
            if (path == null)
                throw new ArgumentNullException("path");
            if (path.Length == 0)
                throw new ArgumentException("Path is empty");
            if (mode == FileMode.Append && (access & FileAccess.Read) != 0)
                throw new ArgumentException("Append access can be requested only in write-only mode.");
            OrvaIOError error;
            handle = OrvaIO.Open(path, mode, access, share, FileOptions.None, out error);
            if (handle == OrvaIO.InvalidHandle)
                throw OrvaIO.ErrorToException(error, path);
            name = path;
            canRead = (access & FileAccess.Read) != 0;
            canWrite = (access & FileAccess.Write) != 0;
            // Append opens or creates; writing starts at the end.
            if (mode == FileMode.Append)
                Seek(0, SeekOrigin.End);
        }

        public string Name { get { return name; } }
        public override bool CanRead { get { return canRead && handle != OrvaIO.InvalidHandle; } }
        public override bool CanWrite { get { return canWrite && handle != OrvaIO.InvalidHandle; } }
        public override bool CanSeek { get { return handle != OrvaIO.InvalidHandle; } }

        void CheckOpen()
        {
            if (handle == OrvaIO.InvalidHandle)
                throw new ObjectDisposedException("Stream has been closed");
        }

        public override long Length
        {
            get {
                CheckOpen();
                OrvaIOError error;
                long length = OrvaIO.GetLength(handle, out error);
                if (error != OrvaIOError.ERROR_SUCCESS)
                    throw OrvaIO.ErrorToException(error, name);
                return length;
            }
        }

        public override long Position
        {
            get { return Seek(0, SeekOrigin.Current); }
            set { Seek(value, SeekOrigin.Begin); }
        }

        public override long Seek(long offset, SeekOrigin origin)
        {
            CheckOpen();
            OrvaIOError error;
            long position = OrvaIO.Seek(handle, offset, origin, out error);
            if (error != OrvaIOError.ERROR_SUCCESS)
                throw OrvaIO.ErrorToException(error, name);
            return position;
        }

        public override void SetLength(long value)
        {
            CheckOpen();
            if (value < 0)
                throw new ArgumentOutOfRangeException("value");
            OrvaIOError error;
            if (!OrvaIO.SetLength(handle, value, out error))
                throw OrvaIO.ErrorToException(error, name);
        }

        public override int Read(byte[] array, int offset, int count)
        {
            CheckRange(array, offset, count);
            CheckOpen();
            if (!canRead)
                throw new NotSupportedException("Stream does not support reading");
            OrvaIOError error;
            int n = OrvaIO.Read(handle, array, offset, count, out error);
            if (n < 0)
                throw OrvaIO.ErrorToException(error, name);
            return n;
        }

        public override void Write(byte[] array, int offset, int count)
        {
            CheckOpen();
            if (!canWrite)
                throw new NotSupportedException("Stream does not support writing");
            if (array == null)
                throw new ArgumentNullException("array");
            if (offset < 0 || count < 0 || offset > array.Length - count)
                throw new ArgumentOutOfRangeException("offset");
            while (count > 0) {
                OrvaIOError error;
                int n = OrvaIO.Write(handle, array, offset, count, out error);
                if (n <= 0)
                    throw OrvaIO.ErrorToException(error, name);
                offset += n;
                count -= n;
            }
        }

        public override void Flush()
        {
            CheckOpen();
            OrvaIOError error;
            if (!OrvaIO.Flush(handle, out error))
                throw OrvaIO.ErrorToException(error, name);
        }

        protected override void Dispose(bool disposing)
        {
            if (handle == OrvaIO.InvalidHandle)
                return;
            OrvaIOError error;
            OrvaIO.Close(handle, out error);
            handle = OrvaIO.InvalidHandle;
        }
    }

    public static class File
    {
        public static bool Exists(string path)
        {
            if (path == null || path.Length == 0)
                return false;
            OrvaIOError error;
            FileAttributes attrs = OrvaIO.GetFileAttributes(path, out error);
            return (int)attrs != -1 && (attrs & FileAttributes.Directory) == 0;
        }

        public static byte[] ReadAllBytes(string path)
        {
            using (FileStream s = new FileStream(path, FileMode.Open, FileAccess.Read)) {
                long length = s.Length;
                byte[] bytes = new byte[length];
                int offset = 0;
                while (offset < bytes.Length) {
                    int n = s.Read(bytes, offset, bytes.Length - offset);
                    if (n == 0)
                        break;
                    offset += n;
                }
                return bytes;
            }
        }

        public static void WriteAllBytes(string path, byte[] bytes)
        {
            if (bytes == null)
                throw new ArgumentNullException("bytes");
            using (FileStream s = new FileStream(path, FileMode.Create, FileAccess.Write))
                s.Write(bytes, 0, bytes.Length);
        }

        public static string ReadAllText(string path)
        {
            return Encoding.UTF8.GetString(ReadAllBytes(path));
        }

        public static void WriteAllText(string path, string contents)
        {
            WriteAllBytes(path, Encoding.UTF8.GetBytes(contents ?? ""));
        }

        public static void AppendAllText(string path, string contents)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(contents ?? "");
            using (FileStream s = new FileStream(path, FileMode.Append, FileAccess.Write))
                s.Write(bytes, 0, bytes.Length);
        }

        public static void Delete(string path)
        {
            if (path == null)
                throw new ArgumentNullException("path");
            OrvaIOError error;
            if (!OrvaIO.DeleteFile(path, out error) && error != OrvaIOError.ERROR_FILE_NOT_FOUND)
                throw OrvaIO.ErrorToException(error, path);
        }

        public static void Copy(string sourceFileName, string destFileName, bool overwrite)
        {
            OrvaIOError error;
            if (!OrvaIO.CopyFile(sourceFileName, destFileName, overwrite, out error))
                throw OrvaIO.ErrorToException(error, sourceFileName);
        }

        public static void Move(string sourceFileName, string destFileName)
        {
            OrvaIOError error;
            if (!OrvaIO.MoveFile(sourceFileName, destFileName, out error))
                throw OrvaIO.ErrorToException(error, sourceFileName);
        }
    }

    public static class Directory
    {
        public static bool Exists(string path)
        {
            if (path == null || path.Length == 0)
                return false;
            OrvaIOError error;
            FileAttributes attrs = OrvaIO.GetFileAttributes(path, out error);
            return (int)attrs != -1 && (attrs & FileAttributes.Directory) != 0;
        }

        public static void CreateDirectory(string path)
        {
            if (path == null)
                throw new ArgumentNullException("path");
            if (Exists(path))
                return;
            OrvaIOError error;
            if (!OrvaIO.CreateDirectory(path, out error))
                throw OrvaIO.ErrorToException(error, path);
        }

        public static void Delete(string path)
        {
            OrvaIOError error;
            if (!OrvaIO.RemoveDirectory(path, out error))
                throw OrvaIO.ErrorToException(error, path);
        }

        static string[] Entries(string path, string pattern, int attrs, int mask)
        {
            if (path == null)
                throw new ArgumentNullException("path");
            OrvaIOError error;
            string[] entries = OrvaIO.GetFileSystemEntries(path, path + "/" + (pattern ?? "*"), attrs, mask, out error);
            if (entries == null)
                throw OrvaIO.ErrorToException(error, path);
            return entries;
        }

        public static string[] GetFiles(string path) { return GetFiles(path, "*"); }
        public static string[] GetFiles(string path, string searchPattern)
        {
            return Entries(path, searchPattern, 0, (int)FileAttributes.Directory);
        }

        public static string[] GetDirectories(string path) { return GetDirectories(path, "*"); }
        public static string[] GetDirectories(string path, string searchPattern)
        {
            return Entries(path, searchPattern, (int)FileAttributes.Directory, (int)FileAttributes.Directory);
        }

        public static string[] GetFileSystemEntries(string path) { return Entries(path, "*", 0, 0); }

        public static string GetCurrentDirectory()
        {
            OrvaIOError error;
            string dir = OrvaIO.GetCurrentDirectory(out error);
            if (dir == null)
                throw OrvaIO.ErrorToException(error, ".");
            return dir;
        }
    }

    public static partial class Path
    {
        public static readonly char DirectorySeparatorChar = OrvaIO.DirectorySeparatorChar;
        public static readonly char AltDirectorySeparatorChar = OrvaIO.AltDirectorySeparatorChar;
        public static readonly char PathSeparator = OrvaIO.PathSeparator;
        public static readonly char VolumeSeparatorChar = OrvaIO.VolumeSeparatorChar;

        public static char[] GetInvalidPathChars() { return OrvaIO.InvalidPathChars; }

        public static string Combine(string path1, string path2)
        {
            if (path1 == null)
                throw new ArgumentNullException("path1");
            if (path2 == null)
                throw new ArgumentNullException("path2");
            if (path1.Length == 0 || (path2.Length > 0 && path2[0] == '/'))
                return path2;
            if (path1[path1.Length - 1] == '/')
                return path1 + path2;
            return path1 + "/" + path2;
        }

        public static string GetFileName(string path)
        {
            if (path == null)
                return null;
            int slash = path.LastIndexOf('/');
            return slash < 0 ? path : path.Substring(slash + 1);
        }
    }
}
