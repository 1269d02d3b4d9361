// The compression stream as the class library's deflate stream drives it: the five functions by
// name through "__Internal", a delegate as the callback.
using System;
using System.Runtime.InteropServices;

static class ZStreams
{
    delegate int Callback(IntPtr buffer, int count, IntPtr user);

    [DllImport("__Internal")]
    static extern IntPtr CreateZStream(int compress, byte gzip, Callback callback, IntPtr user);
    [DllImport("__Internal")]
    static extern int ReadZStream(IntPtr stream, byte[] buffer, int length);
    [DllImport("__Internal")]
    static extern int WriteZStream(IntPtr stream, byte[] buffer, int length);
    [DllImport("__Internal")]
    static extern int Flush(IntPtr stream);
    [DllImport("__Internal")]
    static extern int CloseZStream(IntPtr stream);

    // The compressed bytes, written by one stream and read back by another.
    static byte[] packed = new byte[1 << 16];
    static int packedLength, readAt, calls, largest;
    static IntPtr seenUser;

    static int Store(IntPtr buffer, int count, IntPtr user)
    {
        calls++;
        seenUser = user;
        if (count > largest)
            largest = count;
        Marshal.Copy(buffer, packed, packedLength, count);
        packedLength += count;
        return count;
    }

    static int Give(IntPtr buffer, int count, IntPtr user)
    {
        int n = Math.Min(count, Math.Min(700, packedLength - readAt));
        Marshal.Copy(packed, readAt, buffer, n);
        readAt += n;
        return n;
    }

    static int Fail(IntPtr buffer, int count, IntPtr user)
    {
        return -1;
    }

    // The delegates stay reachable while native code holds their pointers.
    static Callback store = Store, give = Give, fail = Fail;

    static void Reset()
    {
        packedLength = readAt = calls = largest = 0;
    }

    static IntPtr Compressed(byte gzip, byte[] data, int piece, bool flush)
    {
        Reset();
        IntPtr z = CreateZStream(1, gzip, store, (IntPtr)42);
        for (int at = 0; at < data.Length; at += piece) {
            int n = Math.Min(piece, data.Length - at);
            byte[] part = new byte[n];
            Array.Copy(data, at, part, 0, n);
            if (WriteZStream(z, part, n) != n)
                Console.WriteLine("write failed at " + at);
            if (flush && at == 0 && Flush(z) != 0)
                Console.WriteLine("flush failed");
        }
        return z;
    }

    static bool ReadsBack(byte gzip, byte[] data, int length)
    {
        IntPtr z = CreateZStream(0, gzip, give, IntPtr.Zero);
        byte[] buffer = new byte[length];
        int total = 0, n;
        bool same = true;
        while ((n = ReadZStream(z, buffer, length)) > 0) {
            for (int i = 0; i < n; i++)
                if (total + i >= data.Length || buffer[i] != data[total + i])
                    same = false;
            total += n;
        }
        return CloseZStream(z) == 0 && n == 0 && same && total == data.Length && readAt == packedLength;
    }

    static int Main()
    {
        byte[] text = System.Text.Encoding.ASCII.GetBytes("a short text, compressed and read back");
        IntPtr z = Compressed(1, text, text.Length, false);
        int status = CloseZStream(z);
        bool header = packedLength > 2 && packed[0] == 0x1f && packed[1] == 0x8b;
        Console.WriteLine("gzip " + (header ? 1 : 0) + " callbacks " + calls + " " +
                          (status == 0 && ReadsBack(1, text, 4096) ? "round trip ok" : "round trip failed"));

        Reset();
        status = CloseZStream(CreateZStream(1, 0, store, IntPtr.Zero));
        Console.WriteLine("raw " + status + " callbacks " + calls);

        byte[] noise = new byte[20000];
        uint x = 12345;
        for (int i = 0; i < noise.Length; i++) {
            x = x * 1103515245 + 12345;
            noise[i] = (byte)(x >> 16);
        }
        z = Compressed(0, noise, 3000, true);
        status = CloseZStream(z);
        Console.WriteLine("raw " + noise.Length + " largest " + largest + " " +
                          (status == 0 && seenUser == (IntPtr)42 && ReadsBack(0, noise, 1000) ? "round trip ok" : "round trip failed"));

        IntPtr output = CreateZStream(1, 1, fail, IntPtr.Zero);
        IntPtr input = CreateZStream(0, 1, give, IntPtr.Zero);
        byte[] one = new byte[1];
        Console.WriteLine("status " + ReadZStream(IntPtr.Zero, one, 1) + " " + WriteZStream(output, null, 1) + " " +
                          ReadZStream(output, one, 1) + " " + WriteZStream(input, one, 1) + " " + Flush(IntPtr.Zero));
        WriteZStream(output, one, 1);
        Console.WriteLine("failing callback " + Flush(output));
        CloseZStream(output);
        CloseZStream(input);
        return 0;
    }
}
