// IPv4 multicast options on loopback: the TTL, loopback and interface options round-trip by
// their managed names; joining a group takes a MulticastOption object (group, local address),
// a second join and a second leave fail with the system's errors, a unicast "group" is refused;
// a datagram sent to a joined group over the loopback interface arrives.
using System;
using System.Net;
using System.Net.Sockets;

static class SocketsMulticast
{
    static int failed;

    static void Check(bool ok, int code)
    {
        if (!ok && failed == 0) {
            failed = code;
            Console.WriteLine("failed check " + code);
        }
    }

    // The error a call fails with, 0 when it succeeds.
    static int ErrorOf(Action call)
    {
        try {
            call();
            return 0;
        } catch (SocketException e) {
            return e.ErrorCode;
        }
    }

    // An IPv4 address as the option value carries it: its bytes in network order.
    static int AsOptionValue(IPAddress address)
    {
        byte[] b = address.GetAddressBytes();
        return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
    }

    static int Main()
    {
        const SocketOptionLevel IP = SocketOptionLevel.IP;
        IPAddress group = IPAddress.Parse("239.255.77.1");

        var tx = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
        int[] ttls = { 0, 1, 7, 255 };
        foreach (int ttl in ttls) {
            tx.SetSocketOption(IP, SocketOptionName.MulticastTimeToLive, ttl);
            Check((int)tx.GetSocketOption(IP, SocketOptionName.MulticastTimeToLive) == ttl, 10);
        }
        tx.SetSocketOption(IP, SocketOptionName.MulticastLoopback, false);
        Check((int)tx.GetSocketOption(IP, SocketOptionName.MulticastLoopback) == 0, 11);
        tx.SetSocketOption(IP, SocketOptionName.MulticastLoopback, true);
        Check((int)tx.GetSocketOption(IP, SocketOptionName.MulticastLoopback) == 1, 12);
        // An address as the interface (its top byte is not zero), read back as the same bytes; the
        // emulator does not read this option back and says so with "no such option".
        tx.SetSocketOption(IP, SocketOptionName.MulticastInterface, AsOptionValue(IPAddress.Loopback));
        object iface = null;
        int readBack = ErrorOf(() => iface = tx.GetSocketOption(IP, SocketOptionName.MulticastInterface));
        Check(readBack == 10042 || (readBack == 0 && (int)iface == AsOptionValue(IPAddress.Loopback)), 13);

        // Bound to the group address: only the group's datagrams arrive here.
        var rx = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
        rx.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress, true);
        rx.Bind(new IPEndPoint(group, 0));
        int port = ((IPEndPoint)rx.LocalEndPoint).Port;
        var membership = new MulticastOption(group, IPAddress.Loopback);
        int join = ErrorOf(() => rx.SetSocketOption(IP, SocketOptionName.AddMembership, membership));
        // Without multicast on the loopback interface the join fails: no such device, reported as network down.
        Check(join == 0 || join == 10050, 20);
        if (join == 0) {
            Check(ErrorOf(() => rx.SetSocketOption(IP, SocketOptionName.AddMembership, membership)) == 10048, 21);

            rx.ReceiveTimeout = 20000;
            byte[] msg = { 3, 1, 4, 1, 5 };
            int sent = 0;
            int sendError = ErrorOf(() => sent = tx.SendTo(msg, new IPEndPoint(group, port)));
            Check(sendError == 0 && sent == msg.Length, 22);
            if (sendError == 0) {
                byte[] got = new byte[16];
                EndPoint from = new IPEndPoint(IPAddress.Any, 0);
                int n = rx.ReceiveFrom(got, 0, got.Length, SocketFlags.None, ref from);
                Check(n == msg.Length && got[0] == 3 && got[4] == 5, 23);
                Check(((IPEndPoint)from).Address.Equals(IPAddress.Loopback), 24);
            }

            Check(ErrorOf(() => rx.SetSocketOption(IP, SocketOptionName.DropMembership, membership)) == 0, 25);
            Check(ErrorOf(() => rx.SetSocketOption(IP, SocketOptionName.DropMembership, membership)) == 10049, 26);
        } else {
            Console.WriteLine("multicast join on loopback refused with " + join + ": the delivery cases are skipped");
        }
        // A unicast address is no group.
        var unicast = new MulticastOption(IPAddress.Loopback, IPAddress.Loopback);
        Check(ErrorOf(() => rx.SetSocketOption(IP, SocketOptionName.AddMembership, unicast)) == 10022, 27);
        // Only the membership options take an option object.
        Check(ErrorOf(() => rx.SetSocketOption(IP, SocketOptionName.MulticastTimeToLive, (object)membership)) == 10022, 28);

        rx.Close();
        tx.Close();
        return failed == 0 ? 100 : failed;
    }
}
