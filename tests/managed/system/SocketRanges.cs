// The receive and send calls themselves, bound by class name: byte ranges that are negative or
// run past the buffer (also by overflowing) return 0 with error 0 and reach no socket.
using System;
using System.Net.Sockets;
using System.Runtime.CompilerServices;

#pragma warning disable 0436
namespace System.Net.Sockets
{
    static class Socket
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern IntPtr Socket_internal(AddressFamily family, SocketType type, ProtocolType proto, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void Close_internal(IntPtr socket, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int Receive_internal(IntPtr sock, byte[] buffer, int offset, int count, SocketFlags flags, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int Send_internal(IntPtr sock, byte[] buf, int offset, int count, SocketFlags flags, out int error);
    }
}

static class SocketRanges
{
    static int Main()
    {
        int error;
        IntPtr s = System.Net.Sockets.Socket.Socket_internal(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp, out error);
        if (error != 0)
            return 1;
        byte[] buffer = new byte[10];
        int[] offsets = { -1, 0, 5, 11, int.MaxValue, 2, int.MaxValue, int.MinValue };
        int[] counts = { 1, -1, 6, 0, 2, int.MaxValue, int.MaxValue, 0 };
        for (int i = 0; i < offsets.Length; i++) {
            error = -1;
            if (System.Net.Sockets.Socket.Receive_internal(s, buffer, offsets[i], counts[i], SocketFlags.None, out error) != 0 || error != 0)
                return 10 + i;
            error = -1;
            if (System.Net.Sockets.Socket.Send_internal(s, buffer, offsets[i], counts[i], SocketFlags.None, out error) != 0 || error != 0)
                return 20 + i;
        }
        // A range inside the buffer does reach the socket: an unconnected datagram socket refuses the send.
        System.Net.Sockets.Socket.Send_internal(s, buffer, 0, 10, SocketFlags.None, out error);
        if (error == 0)
            return 30;
        System.Net.Sockets.Socket.Close_internal(s, out error);
        return 100;
    }
}
