// Begin/End sends and receives over loopback TCP: each completes through the runtime's socket
// IO dispatch and runs its callback; two receives pending on one socket are served one at a time
// in order; a send larger than the socket buffers completes once the peer reads; closing a
// socket runs the callbacks still pending on it; misuse of the End calls is refused.
using System;
using System.Net;
using System.Net.Sockets;
using System.Threading;

static class SocketsAsync
{
    static int failed;

    static void Check(bool ok, int code)
    {
        if (!ok && failed == 0) {
            failed = code;
            Console.WriteLine("failed check " + code);
        }
    }

    // Generous: progress is expected well before this.
    const int Deadline = 20000;

    static void Pair(out Socket client, out Socket server)
    {
        var listener = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        listener.Bind(new IPEndPoint(IPAddress.Loopback, 0));
        listener.Listen(1);
        client = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        client.Connect(IPAddress.Loopback, ((IPEndPoint)listener.LocalEndPoint).Port);
        server = listener.Accept();
        listener.Close();
        // A fault shows as a failed receive, not as a hang.
        client.ReceiveTimeout = server.ReceiveTimeout = Deadline;
    }

    static bool WaitFor(Func<bool> condition)
    {
        for (int waited = 0; waited < Deadline; waited += 20) {
            if (condition())
                return true;
            Thread.Sleep(20);
        }
        return condition();
    }

    static void ReadExactly(Socket s, byte[] into)
    {
        int total = 0;
        while (total < into.Length) {
            int n = s.Receive(into, total, into.Length - total, SocketFlags.None);
            if (n <= 0)
                break;
            total += n;
        }
        Check(total == into.Length, 90);
    }

    static void Echo()
    {
        Socket client, server;
        Pair(out client, out server);
        byte[] msg = { 9, 8, 7, 6, 5, 4 };
        byte[] got = new byte[16];
        object sendState = new object(), recvState = new object();
        int sent = -1, received = -1;
        object seenSendState = null, seenRecvState = null;
        var sendDone = new ManualResetEvent(false);
        var recvDone = new ManualResetEvent(false);

        IAsyncResult rr = server.BeginReceive(got, 2, 10, SocketFlags.None, ar => {
            seenRecvState = ar.AsyncState;
            received = server.EndReceive(ar);
            recvDone.Set();
        }, recvState);
        Check(!rr.IsCompleted, 10);
        IAsyncResult sr = client.BeginSend(msg, 1, 5, SocketFlags.None, ar => {
            seenSendState = ar.AsyncState;
            sent = client.EndSend(ar);
            sendDone.Set();
        }, sendState);

        Check(sendDone.WaitOne(Deadline), 11);
        Check(recvDone.WaitOne(Deadline), 12);
        Check(sent == 5, 13);
        Check(received == 5, 14);
        Check(seenSendState == sendState && seenRecvState == recvState, 15);
        Check(sr.IsCompleted && rr.IsCompleted && sr.AsyncWaitHandle.WaitOne(0), 16);
        for (int i = 0; i < 5; i++)
            Check(got[2 + i] == msg[1 + i], 17);
        Check(got[0] == 0 && got[1] == 0 && got[7] == 0, 18);

        // Without a callback the End call waits for the result itself.
        IAsyncResult back = server.BeginSend(msg, 0, 6, SocketFlags.None, null, null);
        bool done = back.AsyncWaitHandle.WaitOne(Deadline);
        Check(done && server.EndSend(back) == 6, 19);
        byte[] echo = new byte[6];
        IAsyncResult r2 = client.BeginReceive(echo, 0, 6, SocketFlags.None, null, null);
        done = r2.AsyncWaitHandle.WaitOne(Deadline);
        int n = done ? client.EndReceive(r2) : -1;
        Check(n > 0 && n <= 6 && echo[0] == 9, 20);

        // Misuse: the second End call, a result of another socket, a wrong kind, bad ranges.
        bool threw = false;
        if (rr.IsCompleted) {
            try { server.EndReceive(rr); } catch (InvalidOperationException) { threw = true; }
        }
        Check(threw, 21);
        threw = false;
        try { client.EndReceive(rr); } catch (ArgumentException) { threw = true; }
        Check(threw, 22);
        threw = false;
        try { server.EndReceive(sr); } catch (ArgumentException) { threw = true; }
        Check(threw, 23);
        int[,] ranges = { { -1, 1 }, { 0, -1 }, { 10, 7 }, { 1, int.MaxValue }, { int.MaxValue, 1 } };
        for (int i = 0; i < ranges.GetLength(0); i++) {
            threw = false;
            try {
                client.BeginReceive(got, ranges[i, 0], ranges[i, 1], SocketFlags.None, null, null);
            } catch (ArgumentOutOfRangeException) {
                threw = true;
            }
            Check(threw, 24);
        }
        client.Close();
        server.Close();
    }

    static void TwoPendingReceives()
    {
        Socket client, server;
        Pair(out client, out server);
        byte[] a = new byte[4], b = new byte[4];
        int order = 0, orderA = 0, orderB = 0, countA = 0, countB = 0;
        IAsyncResult ra = server.BeginReceive(a, 0, 4, SocketFlags.None, ar => {
            countA = server.EndReceive(ar);
            orderA = Interlocked.Increment(ref order);
        }, null);
        IAsyncResult rb = server.BeginReceive(b, 0, 4, SocketFlags.None, ar => {
            countB = server.EndReceive(ar);
            orderB = Interlocked.Increment(ref order);
        }, null);
        client.Send(new byte[] { 1, 2, 3, 4 });
        Check(WaitFor(() => order >= 1), 30);
        // Four bytes satisfy one receive; the other keeps waiting for more data.
        Thread.Sleep(300);
        Check(order == 1, 31);
        Check(ra.IsCompleted != rb.IsCompleted, 32);
        client.Send(new byte[] { 5, 6, 7, 8 });
        Check(WaitFor(() => order == 2), 33);
        Check(countA == 4 && countB == 4, 34);
        byte[] first = orderA == 1 ? a : b, second = orderA == 1 ? b : a;
        for (int i = 0; i < 4; i++) {
            Check(first[i] == i + 1, 35);
            Check(second[i] == i + 5, 36);
        }
        client.Close();
        server.Close();
    }

    static void LargeSend()
    {
        Socket client, server;
        Pair(out client, out server);
        // Far more than the socket buffers hold: the send completes only as the peer reads.
        byte[] big = new byte[2 << 20];
        for (int i = 0; i < big.Length; i++)
            big[i] = (byte)(i * 7);
        int sent = -1;
        var done = new ManualResetEvent(false);
        client.BeginSend(big, 0, big.Length, SocketFlags.None, ar => {
            sent = client.EndSend(ar);
            done.Set();
        }, null);
        byte[] got = new byte[big.Length];
        ReadExactly(server, got);
        Check(done.WaitOne(Deadline), 40);
        Check(sent == big.Length, 41);
        bool same = true;
        for (int i = 0; i < big.Length && same; i++)
            same = got[i] == big[i];
        Check(same, 42);
        client.Close();
        server.Close();
    }

    static void CloseRunsPendingCallbacks()
    {
        Socket client, server;
        Pair(out client, out server);
        int ran = 0;
        Exception seen = null;
        byte[] buf = new byte[8];
        AsyncCallback cb = ar => {
            try {
                server.EndReceive(ar);
            } catch (Exception e) {
                seen = e;
            }
            Interlocked.Increment(ref ran);
        };
        IAsyncResult r1 = server.BeginReceive(buf, 0, 4, SocketFlags.None, cb, null);
        IAsyncResult r2 = server.BeginReceive(buf, 4, 4, SocketFlags.None, cb, null);
        Thread.Sleep(200);
        Check(!r1.IsCompleted && !r2.IsCompleted, 50);
        server.Close();
        Check(WaitFor(() => ran == 2), 51);
        Check(seen is ObjectDisposedException, 52);
        Check(r1.IsCompleted && r2.IsCompleted, 53);
        client.Close();
    }

    static int Main()
    {
        Echo();
        TwoPendingReceives();
        LargeSend();
        CloseRunsPendingCallbacks();
        return failed == 0 ? 100 : failed;
    }
}
