using System.Runtime.InteropServices;

namespace System.ComponentModel
{
    // An operating-system error code with its text.
    public class Win32Exception : SystemException
    {
        private readonly int native_error_code;

        public Win32Exception() : this(Marshal.GetLastWin32Error())
        {
        }

        public Win32Exception(int error) : base("Win32 error " + error)
        {
            native_error_code = error;
        }

        public Win32Exception(int error, string message) : base(message)
        {
            native_error_code = error;
        }

        public Win32Exception(string message) : base(message)
        {
            native_error_code = Marshal.GetLastWin32Error();
        }

        public int NativeErrorCode {
            get { return native_error_code; }
        }
    }
}
