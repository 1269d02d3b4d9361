// Socket.SendFile: a file's bytes arrive between the head and tail buffers, a file larger than
// the transfer's chunks arrives whole, an empty file sends only head and tail, and a missing
// file fails with "file not found" without sending anything.
using System;
using System.Net;
using System.Net.Sockets;
using System.Runtime.InteropServices;

static unsafe class SocketsSendFile
{
    [DllImport("libc.so.6")] static extern int open(byte* path, int flags, int mode);
    [DllImport("libc.so.6")] static extern int write(int fd, byte* data, int count);
    [DllImport("libc.so.6")] static extern int close(int fd);
    [DllImport("libc.so.6")] static extern int unlink(byte* path);
    [DllImport("libc.so.6")] static extern int getpid();

    const int O_WRONLY = 1, O_CREAT = 0x40, O_TRUNC = 0x200;

    static int failed;

    static void Check(bool ok, int code)
    {
        if (!ok && failed == 0) {
            failed = code;
            Console.WriteLine("failed check " + code);
        }
    }

    static byte[] Z(string s)
    {
        byte[] b = new byte[s.Length + 1];
        for (int i = 0; i < s.Length; i++)
            b[i] = (byte)s[i];
        return b;
    }

    static void WriteFile(string path, byte[] content)
    {
        fixed (byte* p = Z(path)) {
            int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0x180);
            Check(fd >= 0, 90);
            fixed (byte* c = content.Length > 0 ? content : new byte[1]) {
                int done = 0;
                while (done < content.Length) {
                    int n = write(fd, c + done, content.Length - done);
                    if (n <= 0)
                        break;
                    done += n;
                }
                Check(done == content.Length, 91);
            }
            close(fd);
        }
    }

    static void Remove(string path)
    {
        fixed (byte* p = Z(path))
            unlink(p);
    }

    static byte[] ReadExactly(Socket s, int count)
    {
        byte[] got = new byte[count];
        int total = 0;
        while (total < count) {
            int n = s.Receive(got, total, count - total, SocketFlags.None);
            if (n <= 0)
                break;
            total += n;
        }
        Check(total == count, 92);
        return got;
    }

    static int Main()
    {
        var listener = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        listener.Bind(new IPEndPoint(IPAddress.Loopback, 0));
        listener.Listen(1);
        var client = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
        client.Connect(IPAddress.Loopback, ((IPEndPoint)listener.LocalEndPoint).Port);
        Socket server = listener.Accept();

        string path = "/tmp/orva-sendfile-" + getpid();
        byte[] head = { 0xAA, 0xBB }, tail = { 0xCC };
        int[] sizes = { 0, 5, 40000 };
        foreach (int size in sizes) {
            byte[] content = new byte[size];
            for (int i = 0; i < size; i++)
                content[i] = (byte)(i * 13 + size);
            WriteFile(path, content);
            client.SendFile(path, head, tail, TransmitFileOptions.UseDefaultWorkerThread);
            byte[] got = ReadExactly(server, size + 3);
            Check(got[0] == 0xAA && got[1] == 0xBB && got[size + 2] == 0xCC, 10 + size % 7);
            bool same = true;
            for (int i = 0; i < size && same; i++)
                same = got[2 + i] == content[i];
            Check(same, 20 + size % 7);
        }
        // Without head and tail only the file goes.
        WriteFile(path, new byte[] { 7, 8, 9 });
        client.SendFile(path);
        byte[] plain = ReadExactly(server, 3);
        Check(plain[0] == 7 && plain[2] == 9, 30);
        Remove(path);

        int error = 0;
        try {
            client.SendFile(path, head, tail, TransmitFileOptions.UseDefaultWorkerThread);
        } catch (SocketException e) {
            error = e.ErrorCode;
        }
        Check(error == 2, 31);
        // Nothing of the failed call arrived: the next bytes are the marker.
        client.Send(new byte[] { 0x5A });
        Check(ReadExactly(server, 1)[0] == 0x5A, 32);

        client.Close();
        server.Close();
        listener.Close();
        return failed == 0 ? 100 : failed;
    }
}
