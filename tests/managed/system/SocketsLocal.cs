// A Unix-domain echo over a 107-character path, an IPv6 loopback echo where the host has IPv6,
// and name resolution.
using System;
using System.Net;
using System.Net.Sockets;
using System.Threading;

// A Unix-domain address: the path's bytes after the family word, closed by a 0.
class UnixEndPoint : EndPoint
{
    public readonly string Path;

    public UnixEndPoint(string path)
    {
        Path = path;
    }

    public override AddressFamily AddressFamily {
        get { return AddressFamily.Unix; }
    }

    public override SocketAddress Serialize()
    {
        var sa = new SocketAddress(AddressFamily.Unix, 2 + Path.Length + 1);
        for (int i = 0; i < Path.Length; i++)
            sa[2 + i] = (byte)Path[i];
        return sa;
    }

    public override EndPoint Create(SocketAddress sa)
    {
        var chars = new char[sa.Size];
        int n = 0;
        for (int i = 2; i < sa.Size && sa[i] != 0; i++)
            chars[n++] = (char)sa[i];
        return new UnixEndPoint(new string(chars, 0, n));
    }
}

static class SocketsLocal
{
    static int failed;

    [System.Runtime.InteropServices.DllImport("libc.so.6")]
    static extern int unlink(IntPtr path);

    [System.Runtime.InteropServices.DllImport("libc.so.6")]
    static extern int getpid();

    static void Unlink(string path)
    {
        IntPtr p = System.Runtime.InteropServices.Marshal.StringToHGlobalAnsi(path);
        unlink(p);
        System.Runtime.InteropServices.Marshal.FreeHGlobal(p);
    }

    static void Check(bool ok, int code)
    {
        if (!ok && failed == 0)
            failed = code;
    }

    static void EchoOnce(Socket listener, EndPoint connectTo, int codes)
    {
        var server = new Thread(() => {
            Socket peer = listener.Accept();
            byte[] buf = new byte[32];
            int n = peer.Receive(buf);
            peer.Send(buf, 0, n, SocketFlags.None);
            peer.Close();
        });
        server.Start();
        var client = new Socket(connectTo.AddressFamily, SocketType.Stream, ProtocolType.Unspecified);
        client.Connect(connectTo);
        byte[] msg = { 42, 43, 44 };
        client.Send(msg);
        byte[] got = new byte[8];
        int total = 0;
        while (total < 3) {
            int n = client.Receive(got, total, got.Length - total, SocketFlags.None);
            if (n <= 0)
                break;
            total += n;
        }
        Check(total == 3 && got[0] == 42 && got[2] == 44, codes);
        server.Join();
        client.Close();
    }

    static void Unix()
    {
        // The longest path a native address holds: 107 characters and the terminating 0. The
        // process id keeps the name apart from other runs of this program on the machine.
        string dir = "/tmp/orva-sock-" + getpid() + "-";
        string path = dir;
        while (path.Length < 107)
            path += "x";
        Unlink(path);
        var listener = new Socket(AddressFamily.Unix, SocketType.Stream, ProtocolType.Unspecified);
        var end = new UnixEndPoint(path);
        listener.Bind(end);
        listener.Listen(2);
        var local = listener.LocalEndPoint as UnixEndPoint;
        Check(local != null && local.Path == path, 10);
        EchoOnce(listener, end, 11);
        listener.Close();
        Unlink(path);
    }

    static void IPv6()
    {
        if (!Socket.OSSupportsIPv6)
            return;
        var listener = new Socket(AddressFamily.InterNetworkV6, SocketType.Stream, ProtocolType.Tcp);
        try {
            listener.Bind(new IPEndPoint(IPAddress.IPv6Loopback, 0));
        } catch (SocketException) {
            // IPv6 sockets exist, but no loopback address is configured.
            listener.Close();
            return;
        }
        listener.Listen(2);
        var local = (IPEndPoint)listener.LocalEndPoint;
        Check(local.Address.Equals(IPAddress.IPv6Loopback), 20);
        Check(local.AddressFamily == AddressFamily.InterNetworkV6, 21);
        EchoOnce(listener, new IPEndPoint(IPAddress.IPv6Loopback, local.Port), 22);
        listener.Close();
    }

    static void Names()
    {
        IPAddress[] addresses = Dns.GetHostAddresses("localhost");
        bool hasLoopback = false;
        foreach (IPAddress a in addresses)
            hasLoopback |= a.Equals(IPAddress.Loopback);
        Check(hasLoopback, 30);

        // This machine's own addresses: none of them loopback.
        IPHostEntry self = Dns.GetHostEntry("");
        Check(self.HostName == "", 31);
        foreach (IPAddress a in self.AddressList)
            Check(!IPAddress.IsLoopback(a), 32);

        int code = 0;
        try {
            Dns.GetHostEntry("no-such-host.invalid");
        } catch (SocketException e) {
            code = e.ErrorCode;
        }
        Check(code == 11001, 33);

        IPHostEntry back = Dns.GetHostEntry(IPAddress.Loopback);
        Check(back.HostName != null && back.HostName.Length > 0, 34);

        Check(Dns.GetHostName().Length > 0, 35);
    }

    static void Addresses()
    {
        Check(IPAddress.Parse("10.0.0.1").ToString() == "10.0.0.1", 40);
        Check(IPAddress.Parse("::1").Equals(IPAddress.IPv6Loopback), 41);
        Check(IPAddress.Parse("fe80::1:2").ToString() == "fe80::1:2", 42);
        Check(IPAddress.Parse("::ffff:1.2.3.4").GetAddressBytes()[15] == 4, 43);
        IPAddress bad;
        Check(!IPAddress.TryParse("1.2.3", out bad) && !IPAddress.TryParse("1::2::3", out bad), 44);
    }

    static int Main()
    {
        Addresses();
        Unix();
        IPv6();
        Names();
        return failed == 0 ? 100 : failed;
    }
}
