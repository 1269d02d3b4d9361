using System.ComponentModel;
using System.Runtime.CompilerServices;

namespace System.Net.Sockets
{
    // A failed socket call: the Winsock code of the failure.
    public class SocketException : Win32Exception
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int WSAGetLastError_internal();

        public SocketException() : this(WSAGetLastError_internal())
        {
        }

        public SocketException(int errorCode) : base(errorCode, "Socket error " + errorCode)
        {
        }

        public SocketException(int errorCode, string message) : base(errorCode, message)
        {
        }

        public int ErrorCode {
            get { return NativeErrorCode; }
        }

        public SocketError SocketErrorCode {
            get { return (SocketError)NativeErrorCode; }
        }
    }
}
