// The runtime's file and console primitives.
using System.Runtime.CompilerServices;

namespace System.IO
{
    // Win32 error codes as the runtime reports them; 0 is success.
    internal enum OrvaIOError
    {
        ERROR_SUCCESS = 0,
        ERROR_FILE_NOT_FOUND = 2,
        ERROR_PATH_NOT_FOUND = 3,
        ERROR_ACCESS_DENIED = 5,
        ERROR_INVALID_HANDLE = 6,
        ERROR_WRITE_FAULT = 29,
        ERROR_SHARING_VIOLATION = 32,
        ERROR_HANDLE_DISK_FULL = 39,
        ERROR_FILE_EXISTS = 80,
        ERROR_INVALID_PARAMETER = 87,
        ERROR_BROKEN_PIPE = 109,
        ERROR_INVALID_NAME = 123,
    }

    internal static partial class OrvaIO
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int Write(IntPtr handle, byte[] src, int src_offset, int count, out OrvaIOError error);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool Flush(IntPtr handle, out OrvaIOError error);

        public static extern IntPtr ConsoleOutput
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern IntPtr ConsoleError
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // Writes the whole range, continuing after short writes. For the console, a reader that
        // has gone away (a closed pipe: `prog | head`) takes nothing more, and that is no error.
        internal static void WriteAll(IntPtr handle, byte[] bytes, int count, bool console)
        {
            int offset = 0;
            while (offset < count) {
                OrvaIOError error;
                int n = Write(handle, bytes, offset, count - offset, out error);
                if (console && (error == OrvaIOError.ERROR_WRITE_FAULT || error == OrvaIOError.ERROR_BROKEN_PIPE))
                    return;
                if (n <= 0 || error != OrvaIOError.ERROR_SUCCESS)
                    throw new IOException("Write failure (Win32 error " + ((int)error).ToString() + ")");
                offset += n;
            }
        }
    }
}
