// Loopback TCP: the local end point's bytes, an echo, options by their managed names, UDP
// datagrams, and the ways a blocking call ends (Select and Poll time-outs while collections
// run, Close from another thread freeing a blocked Accept).
using System;
using System.Collections.Generic;
using System.Net;
using System.Net.Sockets;
using System.Threading;

static class SocketsTcp
{
    static int failed;

    static void Check(bool ok, int code)
    {
        if (!ok && failed == 0)
            failed = code;
    }

    static Socket Listener(out int port)
    {
        var s = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        s.Bind(new IPEndPoint(IPAddress.Loopback, 0));
        s.Listen(4);
        port = ((IPEndPoint)s.LocalEndPoint).Port;
        return s;
    }

    static void Echo()
    {
        int port;
        Socket listener = Listener(out port);
        Check(port > 0, 10);
        // The local end point as the runtime writes it: family, port high byte first, address.
        SocketAddress sa = listener.LocalEndPoint.Serialize();
        byte[] expected = { 2, 0, (byte)(port >> 8), (byte)port, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 };
        Check(sa.Size == 16, 11);
        for (int i = 0; i < expected.Length && i < sa.Size; i++)
            Check(sa[i] == expected[i], 12);

        var server = new Thread(() => {
            Socket peer = listener.Accept();
            byte[] buf = new byte[64];
            int n;
            while ((n = peer.Receive(buf)) > 0)
                peer.Send(buf, 0, n, SocketFlags.None);
            peer.Close();
        });
        server.Start();

        var client = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        client.Connect(IPAddress.Loopback, port);
        Check(client.Connected, 13);
        Check(((IPEndPoint)client.RemoteEndPoint).Port == port, 14);
        byte[] msg = { 1, 2, 3, 4, 5, 250 };
        Check(client.Send(msg) == msg.Length, 15);
        byte[] got = new byte[16];
        int total = 0;
        while (total < msg.Length) {
            int n = client.Receive(got, total, got.Length - total, SocketFlags.None);
            if (n <= 0)
                break;
            total += n;
        }
        Check(total == msg.Length, 16);
        for (int i = 0; i < msg.Length; i++)
            Check(got[i] == msg[i], 17);

        // Gathered send, scattered receive.
        var parts = new List<ArraySegment<byte>> { new ArraySegment<byte>(msg, 0, 2), new ArraySegment<byte>(msg, 2, 4) };
        Check(client.Send(parts) == 6, 18);
        byte[] a = new byte[3], b = new byte[3];
        total = 0;
        while (total < 6) {
            var into = new List<ArraySegment<byte>> { new ArraySegment<byte>(a, Math.Min(total, 3), 3 - Math.Min(total, 3)),
                                                       new ArraySegment<byte>(b, Math.Max(total - 3, 0), 3 - Math.Max(total - 3, 0)) };
            int n = client.Receive(into);
            if (n <= 0)
                break;
            total += n;
        }
        Check(total == 6 && a[0] == 1 && a[2] == 3 && b[0] == 4 && b[2] == 250, 19);

        client.Shutdown(SocketShutdown.Send);
        Check(client.Receive(got) == 0, 20);
        server.Join();
        client.Close();
        listener.Close();
    }

    static void Options()
    {
        var s = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        s.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress, false);
        Check((int)s.GetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress) == 0, 30);
        Check(s.ExclusiveAddressUse, 31);
        s.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress, true);
        Check((int)s.GetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress) != 0, 32);
        Check(!s.ExclusiveAddressUse, 33);
        s.ExclusiveAddressUse = true;
        Check((int)s.GetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress) == 0, 34);

        s.SetSocketOption(SocketOptionLevel.IP, SocketOptionName.IpTimeToLive, 7);
        Check((int)s.GetSocketOption(SocketOptionLevel.IP, SocketOptionName.IpTimeToLive) == 7, 35);
        Check(s.Ttl == 7, 36);

        s.LingerState = new LingerOption(true, 3);
        object linger = s.GetSocketOption(SocketOptionLevel.Socket, SocketOptionName.Linger);
        Check(linger is LingerOption, 37);
        LingerOption lo = (LingerOption)linger;
        Check(lo.Enabled && lo.LingerTime == 3, 38);
        Check((int)s.GetSocketOption(SocketOptionLevel.Socket, SocketOptionName.DontLinger) == 0, 39);
        s.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.DontLinger, true);
        Check(!s.LingerState.Enabled, 40);

        s.NoDelay = true;
        Check(s.NoDelay, 41);
        s.NoDelay = false;
        Check(!s.NoDelay, 42);

        s.ReceiveTimeout = 1500;
        Check(s.ReceiveTimeout == 1500, 43);

        // Read as 0 without asking the socket.
        Check(!s.DontFragment, 44);
        s.DontFragment = true;
        Check((int)s.GetSocketOption(SocketOptionLevel.IP, SocketOptionName.DontFragment) == 0, 45);

        // No counterpart here: refused.
        int code = 0;
        try {
            s.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.UseLoopback, 1);
        } catch (SocketException e) {
            code = e.ErrorCode;
        }
        Check(code == 10042, 46);
        code = 0;
        try {
            s.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.KeepAlive, new object());
        } catch (SocketException e) {
            code = e.ErrorCode;
        }
        Check(code == 10022, 47);
        Check((int)s.GetSocketOption(SocketOptionLevel.Socket, SocketOptionName.Type) == 1, 48);

        byte[] raw = s.GetSocketOption(SocketOptionLevel.IP, SocketOptionName.IpTimeToLive, 4);
        Check(raw[0] == 7 && raw[1] == 0, 49);
        s.Close();
    }

    static void Udp()
    {
        var a = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
        var b = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
        a.Bind(new IPEndPoint(IPAddress.Loopback, 0));
        b.Bind(new IPEndPoint(IPAddress.Loopback, 0));
        var bEnd = (IPEndPoint)b.LocalEndPoint;
        byte[] msg = { 9, 8, 7 };
        Check(a.SendTo(msg, bEnd) == 3, 50);
        byte[] got = new byte[8];
        EndPoint from = new IPEndPoint(IPAddress.Any, 0);
        int n = b.ReceiveFrom(got, ref from);
        Check(n == 3 && got[0] == 9 && got[2] == 7, 51);
        var fromIp = (IPEndPoint)from;
        Check(fromIp.Address.Equals(IPAddress.Loopback), 52);
        Check(fromIp.Port == ((IPEndPoint)a.LocalEndPoint).Port, 53);
        Check(b.Available == 0, 54);
        a.SendTo(msg, bEnd);
        Check(b.Poll(5000000, SelectMode.SelectRead), 55);
        Check(b.Available == 3, 56);
        a.Close();
        b.Close();
    }

    static void Waits()
    {
        int port;
        Socket listener = Listener(out port);

        // Nothing to accept: the select times out with no list left.
        var read = new List<Socket> { listener };
        Socket.Select(read, null, null, 200000);
        Check(read.Count == 0, 60);

        // A connection pending: the listener is readable, and a connected socket writable.
        var client = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        client.Connect(IPAddress.Loopback, port);
        read = new List<Socket> { listener };
        var write = new List<Socket> { client };
        Socket.Select(read, write, null, 5000000);
        Check(read.Count == 1 && read[0] == listener, 61);
        Check(write.Count == 1 && write[0] == client, 62);
        Socket peer = listener.Accept();

        // A 500 ms poll ends on time while another thread keeps the collector busy.
        bool stop = false;
        var collector = new Thread(() => {
            while (!Volatile.Read(ref stop)) {
                GC.Collect();
                var junk = new byte[1000];
            }
        });
        collector.Start();
        var watch = System.Diagnostics.Stopwatch.StartNew();
        bool ready = peer.Poll(500000, SelectMode.SelectRead);
        long ms = watch.ElapsedMilliseconds;
        Volatile.Write(ref stop, true);
        collector.Join();
        Check(!ready, 63);
        Check(ms >= 400 && ms < 5000, 64);

        client.Close();
        peer.Close();

        // Close from another thread frees a blocked Accept.
        Exception ended = null;
        bool returned = false;
        var acceptor = new Thread(() => {
            try {
                listener.Accept();
            } catch (Exception e) {
                ended = e;
            }
            returned = true;
        });
        acceptor.Start();
        Thread.Sleep(300);
        listener.Close();
        Check(acceptor.Join(10000), 65);
        Check(returned && ended is SocketException, 66);
    }

    static int Main()
    {
        Echo();
        Options();
        Udp();
        Waits();
        return failed == 0 ? 100 : failed;
    }
}
