// Aborting a thread blocked in a socket wait ends the wait at once with ThreadAbortException,
// whatever the wait is (Poll without a time-out, a blocking Receive, Select, Accept), and leaves
// the socket usable: nothing the aborted call might have consumed is lost.
using System;
using System.Collections.Generic;
using System.Net;
using System.Net.Sockets;
using System.Threading;

static class SocketsAbort
{
    static int failed;

    static void Check(bool ok, int code)
    {
        if (!ok && failed == 0) {
            failed = code;
            Console.WriteLine("failed check " + code);
        }
    }

    delegate void Wait(Socket connected, Socket listener);

    static void Blocked(Wait wait, int code)
    {
        var listener = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        listener.Bind(new IPEndPoint(IPAddress.Loopback, 0));
        listener.Listen(2);
        var client = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        client.Connect(IPAddress.Loopback, ((IPEndPoint)listener.LocalEndPoint).Port);
        Socket server = listener.Accept();

        var entered = new ManualResetEvent(false);
        bool aborted = false, returned = false;
        var t = new Thread(() => {
            try {
                entered.Set();
                wait(server, listener);
                returned = true;
            } catch (ThreadAbortException) {
                aborted = true;
            }
        });
        t.Start();
        Check(entered.WaitOne(20000), code);
        // Long enough for the thread to be inside the wait; the check below does not depend on it.
        Thread.Sleep(500);
        t.Abort();
        // Generous: the wait has no time-out of its own, so only the abort can end it.
        Check(t.Join(20000), code + 1);
        Check(aborted && !returned, code + 2);

        // The socket still carries data both ways.
        client.Send(new byte[] { 42, 43 });
        byte[] got = new byte[2];
        int n = 0;
        while (n < 2) {
            int r = server.Receive(got, n, 2 - n, SocketFlags.None);
            if (r <= 0)
                break;
            n += r;
        }
        Check(n == 2 && got[0] == 42 && got[1] == 43, code + 3);
        client.Close();
        server.Close();
        listener.Close();
    }

    static int Main()
    {
        Blocked((s, l) => s.Poll(-1, SelectMode.SelectRead), 10);
        Blocked((s, l) => s.Receive(new byte[8]), 20);
        Blocked((s, l) => Socket.Select(new List<Socket> { s }, null, null, -1), 30);
        Blocked((s, l) => l.Accept(), 40);
        return failed == 0 ? 100 : failed;
    }
}
