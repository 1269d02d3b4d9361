// The runtime's pipe and handle primitives that the process classes use (internal calls bind
// by class name, so these reach the same native functions as the core library's OrvaIO).
using System.Runtime.CompilerServices;

namespace System.IO
{
    // The core library's error type of these calls (part of their keys).
    internal enum OrvaIOError
    {
        ERROR_SUCCESS = 0,
    }

    internal static class OrvaIO
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool CreatePipe(out IntPtr read_handle, out IntPtr write_handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool Close(IntPtr handle, out OrvaIOError error);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int Read(IntPtr handle, byte[] dest, int dest_offset, int count, out OrvaIOError error);

        public static extern IntPtr ConsoleInput
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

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
    }
}
