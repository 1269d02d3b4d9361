using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace System.Net.Sockets
{
    // A socket over the runtime's socket internal calls. The runtime reads the field "socket"
    // of every Socket given to Select, and the static "ipv4Supported" and "ipv6Supported" to
    // choose the family of name lookups.
    public partial class Socket : IDisposable
    {
        [StructLayout(LayoutKind.Sequential)]
        internal struct WSABUF
        {
            public int len;
            public IntPtr buf;
        }

        private IntPtr socket;
        private AddressFamily address_family;
        private SocketType socket_type;
        private ProtocolType protocol_type;
        private bool blocking = true;
        private bool isbound;
        private bool islistening;
        private bool connected;
        private bool disposed;
        private EndPoint seed_endpoint;

        internal static int ipv4Supported = -1;
        internal static int ipv6Supported = -1;

        static Socket()
        {
            ipv4Supported = Probe(AddressFamily.InterNetwork) ? 1 : 0;
            ipv6Supported = Probe(AddressFamily.InterNetworkV6) ? 1 : 0;
        }

        private static bool Probe(AddressFamily family)
        {
            int error;
            IntPtr s = Socket_internal(family, SocketType.Stream, ProtocolType.Tcp, out error);
            if (error != 0)
                return false;
            Close_internal(s, out error);
            return true;
        }

        public Socket(AddressFamily addressFamily, SocketType socketType, ProtocolType protocolType)
        {
            int error;
            socket = Socket_internal(addressFamily, socketType, protocolType, out error);
            if (error != 0)
                throw new SocketException(error);
            address_family = addressFamily;
            socket_type = socketType;
            protocol_type = protocolType;
            if (addressFamily == AddressFamily.InterNetwork)
                seed_endpoint = new IPEndPoint(0, 0);
            else if (addressFamily == AddressFamily.InterNetworkV6)
                seed_endpoint = new IPEndPoint(IPAddress.IPv6Any, 0);
        }

        private Socket(AddressFamily family, SocketType type, ProtocolType proto, IntPtr sock, EndPoint seed)
        {
            socket = sock;
            address_family = family;
            socket_type = type;
            protocol_type = proto;
            seed_endpoint = seed;
            connected = true;
        }

        ~Socket()
        {
            Dispose(false);
        }

        // ---- internal calls ----

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr Socket_internal(AddressFamily family, SocketType type, ProtocolType proto, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Close_internal(IntPtr socket, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int Available_internal(IntPtr socket, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Blocking_internal(IntPtr socket, bool block, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr Accept_internal(IntPtr sock, out int error, bool blocking);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Listen_internal(IntPtr sock, int backlog, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern SocketAddress LocalEndPoint_internal(IntPtr socket, int family, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern SocketAddress RemoteEndPoint_internal(IntPtr socket, int family, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Bind_internal(IntPtr sock, SocketAddress sa, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Connect_internal(IntPtr sock, SocketAddress sa, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Disconnect_internal(IntPtr sock, bool reuse, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int Receive_internal(IntPtr sock, byte[] buffer, int offset, int count, SocketFlags flags, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int Receive_internal(IntPtr sock, WSABUF[] bufarray, SocketFlags flags, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int RecvFrom_internal(IntPtr sock, byte[] buffer, int offset, int count, SocketFlags flags, ref SocketAddress sockaddr, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int Send_internal(IntPtr sock, byte[] buf, int offset, int count, SocketFlags flags, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int Send_internal(IntPtr sock, WSABUF[] bufarray, SocketFlags flags, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int SendTo_internal(IntPtr sock, byte[] buffer, int offset, int count, SocketFlags flags, SocketAddress sa, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Shutdown_internal(IntPtr socket, SocketShutdown how, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void GetSocketOption_obj_internal(IntPtr socket, SocketOptionLevel level, SocketOptionName name, out object obj_val, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void GetSocketOption_arr_internal(IntPtr socket, SocketOptionLevel level, SocketOptionName name, ref byte[] byte_val, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void SetSocketOption_internal(IntPtr socket, SocketOptionLevel level, SocketOptionName name, object obj_val, byte[] byte_val, int int_val, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Poll_internal(IntPtr socket, SelectMode mode, int timeout, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Select_internal(ref Socket[] sockets, int microSeconds, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int WSAIoctl(IntPtr sock, int ioctl_code, byte[] input, byte[] output, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool SendFile(IntPtr sock, string filename, byte[] pre_buffer, byte[] post_buffer, TransmitFileOptions flags);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void cancel_blocking_socket_operation(Thread thread);

        // ---- properties ----

        public AddressFamily AddressFamily {
            get { return address_family; }
        }

        public SocketType SocketType {
            get { return socket_type; }
        }

        public ProtocolType ProtocolType {
            get { return protocol_type; }
        }

        public IntPtr Handle {
            get { return socket; }
        }

        public bool Connected {
            get { return connected; }
        }

        public bool IsBound {
            get { return isbound; }
        }

        public static bool SupportsIPv4 {
            get { return ipv4Supported == 1; }
        }

        public static bool OSSupportsIPv6 {
            get { return ipv6Supported == 1; }
        }

        public int Available {
            get {
                CheckDisposed();
                int error;
                int n = Available_internal(socket, out error);
                Check(error);
                return n;
            }
        }

        public bool Blocking {
            get { return blocking; }
            set {
                CheckDisposed();
                int error;
                Blocking_internal(socket, value, out error);
                Check(error);
                blocking = value;
            }
        }

        public EndPoint LocalEndPoint {
            get {
                CheckDisposed();
                if (seed_endpoint == null)
                    return null;
                int error;
                SocketAddress sa = LocalEndPoint_internal(socket, (int)address_family, out error);
                Check(error);
                return seed_endpoint.Create(sa);
            }
        }

        public EndPoint RemoteEndPoint {
            get {
                CheckDisposed();
                if (seed_endpoint == null || !connected)
                    return null;
                int error;
                SocketAddress sa = RemoteEndPoint_internal(socket, (int)address_family, out error);
                Check(error);
                return seed_endpoint.Create(sa);
            }
        }

        public bool NoDelay {
            get { return IntOption(SocketOptionLevel.Tcp, SocketOptionName.NoDelay) != 0; }
            set { SetSocketOption(SocketOptionLevel.Tcp, SocketOptionName.NoDelay, value ? 1 : 0); }
        }

        public short Ttl {
            get { return (short)IntOption(IpLevel, SocketOptionName.IpTimeToLive); }
            set { SetSocketOption(IpLevel, SocketOptionName.IpTimeToLive, value); }
        }

        public bool DontFragment {
            get { return IntOption(SocketOptionLevel.IP, SocketOptionName.DontFragment) != 0; }
            set { SetSocketOption(SocketOptionLevel.IP, SocketOptionName.DontFragment, value ? 1 : 0); }
        }

        public bool ExclusiveAddressUse {
            get { return IntOption(SocketOptionLevel.Socket, SocketOptionName.ExclusiveAddressUse) != 0; }
            set { SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ExclusiveAddressUse, value ? 1 : 0); }
        }

        public int ReceiveTimeout {
            get { return IntOption(SocketOptionLevel.Socket, SocketOptionName.ReceiveTimeout); }
            set { SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReceiveTimeout, value); }
        }

        public int SendTimeout {
            get { return IntOption(SocketOptionLevel.Socket, SocketOptionName.SendTimeout); }
            set { SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.SendTimeout, value); }
        }

        public int ReceiveBufferSize {
            get { return IntOption(SocketOptionLevel.Socket, SocketOptionName.ReceiveBuffer); }
            set { SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReceiveBuffer, value); }
        }

        public int SendBufferSize {
            get { return IntOption(SocketOptionLevel.Socket, SocketOptionName.SendBuffer); }
            set { SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.SendBuffer, value); }
        }

        public LingerOption LingerState {
            get { return (LingerOption)GetSocketOption(SocketOptionLevel.Socket, SocketOptionName.Linger); }
            set { SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.Linger, value); }
        }

        private SocketOptionLevel IpLevel {
            get { return address_family == AddressFamily.InterNetworkV6 ? SocketOptionLevel.IPv6 : SocketOptionLevel.IP; }
        }

        private int IntOption(SocketOptionLevel level, SocketOptionName name)
        {
            return (int)GetSocketOption(level, name);
        }

        // ---- helpers ----

        private void CheckDisposed()
        {
            if (disposed)
                throw new ObjectDisposedException(GetType().ToString());
        }

        private static void Check(int error)
        {
            if (error != 0)
                throw new SocketException(error);
        }

        private static void CheckRange(byte[] buffer, int offset, int size)
        {
            if (buffer == null)
                throw new ArgumentNullException("buffer");
            if (offset < 0 || offset > buffer.Length)
                throw new ArgumentOutOfRangeException("offset");
            if (size < 0 || size > buffer.Length - offset)
                throw new ArgumentOutOfRangeException("size");
        }

        // ---- connection ----

        public void Bind(EndPoint localEP)
        {
            CheckDisposed();
            if (localEP == null)
                throw new ArgumentNullException("localEP");
            int error;
            Bind_internal(socket, localEP.Serialize(), out error);
            Check(error);
            isbound = true;
            if (seed_endpoint == null)
                seed_endpoint = localEP;
        }

        public void Listen(int backlog)
        {
            CheckDisposed();
            int error;
            Listen_internal(socket, backlog, out error);
            Check(error);
            islistening = true;
        }

        public Socket Accept()
        {
            CheckDisposed();
            int error;
            IntPtr s = Accept_internal(socket, out error, blocking);
            if (disposed)
                throw new SocketException(10004);
            Check(error);
            return new Socket(address_family, socket_type, protocol_type, s, seed_endpoint);
        }

        public void Connect(EndPoint remoteEP)
        {
            CheckDisposed();
            if (remoteEP == null)
                throw new ArgumentNullException("remoteEP");
            int error;
            Connect_internal(socket, remoteEP.Serialize(), out error);
            Check(error);
            connected = true;
            isbound = true;
            if (seed_endpoint == null)
                seed_endpoint = remoteEP;
        }

        public void Connect(IPAddress address, int port)
        {
            Connect(new IPEndPoint(address, port));
        }

        public void Disconnect(bool reuseSocket)
        {
            CheckDisposed();
            int error;
            Disconnect_internal(socket, reuseSocket, out error);
            Check(error);
            connected = false;
        }

        public void Shutdown(SocketShutdown how)
        {
            CheckDisposed();
            int error;
            Shutdown_internal(socket, how, out error);
            Check(error);
        }

        public void Close()
        {
            Dispose();
        }

        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        protected virtual void Dispose(bool disposing)
        {
            if (disposed)
                return;
            disposed = true;
            connected = false;
            int error;
            IntPtr s = socket;
            socket = (IntPtr)(-1);
            Close_internal(s, out error);
        }

        // ---- data ----

        public int Send(byte[] buffer)
        {
            return Send(buffer, 0, buffer == null ? 0 : buffer.Length, SocketFlags.None);
        }

        public int Send(byte[] buffer, SocketFlags socketFlags)
        {
            return Send(buffer, 0, buffer == null ? 0 : buffer.Length, socketFlags);
        }

        public int Send(byte[] buffer, int size, SocketFlags socketFlags)
        {
            return Send(buffer, 0, size, socketFlags);
        }

        public int Send(byte[] buffer, int offset, int size, SocketFlags socketFlags)
        {
            SocketError code;
            int n = Send(buffer, offset, size, socketFlags, out code);
            Check((int)code);
            return n;
        }

        public int Send(byte[] buffer, int offset, int size, SocketFlags socketFlags, out SocketError errorCode)
        {
            CheckDisposed();
            CheckRange(buffer, offset, size);
            int error;
            int n = Send_internal(socket, buffer, offset, size, socketFlags, out error);
            errorCode = (SocketError)error;
            return n;
        }

        public int Receive(byte[] buffer)
        {
            return Receive(buffer, 0, buffer == null ? 0 : buffer.Length, SocketFlags.None);
        }

        public int Receive(byte[] buffer, SocketFlags socketFlags)
        {
            return Receive(buffer, 0, buffer == null ? 0 : buffer.Length, socketFlags);
        }

        public int Receive(byte[] buffer, int size, SocketFlags socketFlags)
        {
            return Receive(buffer, 0, size, socketFlags);
        }

        public int Receive(byte[] buffer, int offset, int size, SocketFlags socketFlags)
        {
            SocketError code;
            int n = Receive(buffer, offset, size, socketFlags, out code);
            Check((int)code);
            return n;
        }

        public int Receive(byte[] buffer, int offset, int size, SocketFlags socketFlags, out SocketError errorCode)
        {
            CheckDisposed();
            CheckRange(buffer, offset, size);
            int error;
            int n = Receive_internal(socket, buffer, offset, size, socketFlags, out error);
            errorCode = (SocketError)error;
            return n;
        }

        // Scatter and gather: each segment stays pinned, one nested fixed statement per
        // segment, until the call has returned.
        private unsafe int Transfer(IList<ArraySegment<byte>> buffers, WSABUF[] bufs, int i, bool send, out int error)
        {
            if (i == bufs.Length) {
                return send ? Send_internal(socket, bufs, SocketFlags.None, out error)
                            : Receive_internal(socket, bufs, SocketFlags.None, out error);
            }
            ArraySegment<byte> seg = buffers[i];
            CheckRange(seg.Array, seg.Offset, seg.Count);
            fixed (byte* p = seg.Array) {
                bufs[i].len = seg.Count;
                bufs[i].buf = (IntPtr)(p + seg.Offset);
                return Transfer(buffers, bufs, i + 1, send, out error);
            }
        }

        public int Send(IList<ArraySegment<byte>> buffers)
        {
            CheckDisposed();
            if (buffers == null)
                throw new ArgumentNullException("buffers");
            int error;
            int n = Transfer(buffers, new WSABUF[buffers.Count], 0, true, out error);
            Check(error);
            return n;
        }

        public int Receive(IList<ArraySegment<byte>> buffers)
        {
            CheckDisposed();
            if (buffers == null)
                throw new ArgumentNullException("buffers");
            int error;
            int n = Transfer(buffers, new WSABUF[buffers.Count], 0, false, out error);
            Check(error);
            return n;
        }

        public int SendTo(byte[] buffer, EndPoint remoteEP)
        {
            return SendTo(buffer, 0, buffer == null ? 0 : buffer.Length, SocketFlags.None, remoteEP);
        }

        public int SendTo(byte[] buffer, int offset, int size, SocketFlags socketFlags, EndPoint remoteEP)
        {
            CheckDisposed();
            CheckRange(buffer, offset, size);
            if (remoteEP == null)
                throw new ArgumentNullException("remoteEP");
            int error;
            int n = SendTo_internal(socket, buffer, offset, size, socketFlags, remoteEP.Serialize(), out error);
            Check(error);
            isbound = true;
            return n;
        }

        public int ReceiveFrom(byte[] buffer, ref EndPoint remoteEP)
        {
            return ReceiveFrom(buffer, 0, buffer == null ? 0 : buffer.Length, SocketFlags.None, ref remoteEP);
        }

        public int ReceiveFrom(byte[] buffer, int offset, int size, SocketFlags socketFlags, ref EndPoint remoteEP)
        {
            CheckDisposed();
            CheckRange(buffer, offset, size);
            if (remoteEP == null)
                throw new ArgumentNullException("remoteEP");
            SocketAddress sa = remoteEP.Serialize();
            int error;
            int n = RecvFrom_internal(socket, buffer, offset, size, socketFlags, ref sa, out error);
            Check(error);
            if (sa != null)
                remoteEP = remoteEP.Create(sa);
            return n;
        }

        public void SendFile(string fileName)
        {
            SendFile(fileName, null, null, TransmitFileOptions.UseDefaultWorkerThread);
        }

        public void SendFile(string fileName, byte[] preBuffer, byte[] postBuffer, TransmitFileOptions flags)
        {
            CheckDisposed();
            if (!SendFile(socket, fileName, preBuffer, postBuffer, flags))
                throw new SocketException();
        }

        public int IOControl(int ioControlCode, byte[] optionInValue, byte[] optionOutValue)
        {
            CheckDisposed();
            int error;
            int n = WSAIoctl(socket, ioControlCode, optionInValue, optionOutValue, out error);
            Check(error);
            if (n == -1)
                throw new InvalidOperationException("Must use Blocking property instead.");
            return n;
        }

        // ---- waiting ----

        public bool Poll(int microSeconds, SelectMode mode)
        {
            CheckDisposed();
            int error;
            bool ready = Poll_internal(socket, mode, microSeconds, out error);
            Check(error);
            return ready;
        }

        // The three lists travel as one array, each closed by a null; the runtime gives back the
        // ready sockets in the same form, or null when none became ready.
        public static void Select(IList<Socket> checkRead, IList<Socket> checkWrite, IList<Socket> checkError, int microSeconds)
        {
            var all = new List<Socket>();
            AddList(all, checkRead);
            AddList(all, checkWrite);
            AddList(all, checkError);
            if (all.Count == 3)
                throw new ArgumentNullException("checkRead, checkWrite, checkError", "All the lists are null or empty.");
            Socket[] sockets = all.ToArray();
            int error;
            Select_internal(ref sockets, microSeconds, out error);
            Check(error);
            if (checkRead != null)
                checkRead.Clear();
            if (checkWrite != null)
                checkWrite.Clear();
            if (checkError != null)
                checkError.Clear();
            if (sockets == null)
                return;
            int list = 0;
            for (int i = 0; i < sockets.Length; i++) {
                Socket s = sockets[i];
                if (s == null) {
                    list++;
                    continue;
                }
                IList<Socket> target = list == 0 ? checkRead : list == 1 ? checkWrite : checkError;
                if (target != null)
                    target.Add(s);
            }
        }

        private static void AddList(List<Socket> all, IList<Socket> sockets)
        {
            if (sockets != null) {
                for (int i = 0; i < sockets.Count; i++) {
                    if (sockets[i] == null)
                        throw new ArgumentNullException("sockets", "a list holds a null socket");
                    all.Add(sockets[i]);
                }
            }
            all.Add(null);
        }

        // ---- options ----

        public object GetSocketOption(SocketOptionLevel optionLevel, SocketOptionName optionName)
        {
            CheckDisposed();
            object value;
            int error;
            GetSocketOption_obj_internal(socket, optionLevel, optionName, out value, out error);
            Check(error);
            return value;
        }

        public void GetSocketOption(SocketOptionLevel optionLevel, SocketOptionName optionName, byte[] optionValue)
        {
            CheckDisposed();
            if (optionValue == null)
                throw new ArgumentNullException("optionValue");
            int error;
            GetSocketOption_arr_internal(socket, optionLevel, optionName, ref optionValue, out error);
            Check(error);
        }

        public byte[] GetSocketOption(SocketOptionLevel optionLevel, SocketOptionName optionName, int optionLength)
        {
            byte[] value = new byte[optionLength];
            GetSocketOption(optionLevel, optionName, value);
            return value;
        }

        public void SetSocketOption(SocketOptionLevel optionLevel, SocketOptionName optionName, int optionValue)
        {
            CheckDisposed();
            int error;
            SetSocketOption_internal(socket, optionLevel, optionName, null, null, optionValue, out error);
            Check(error);
        }

        public void SetSocketOption(SocketOptionLevel optionLevel, SocketOptionName optionName, bool optionValue)
        {
            SetSocketOption(optionLevel, optionName, optionValue ? 1 : 0);
        }

        public void SetSocketOption(SocketOptionLevel optionLevel, SocketOptionName optionName, byte[] optionValue)
        {
            CheckDisposed();
            if (optionValue == null)
                throw new ArgumentNullException("optionValue");
            int error;
            SetSocketOption_internal(socket, optionLevel, optionName, null, optionValue, 0, out error);
            Check(error);
        }

        public void SetSocketOption(SocketOptionLevel optionLevel, SocketOptionName optionName, object optionValue)
        {
            CheckDisposed();
            if (optionValue == null)
                throw new ArgumentNullException("optionValue");
            int error;
            if (optionValue is bool)
                SetSocketOption_internal(socket, optionLevel, optionName, null, null, (bool)optionValue ? 1 : 0, out error);
            else
                SetSocketOption_internal(socket, optionLevel, optionName, optionValue, null, 0, out error);
            Check(error);
        }
    }
}
