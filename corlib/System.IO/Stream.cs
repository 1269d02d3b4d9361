// Byte streams: the abstract Stream and MemoryStream over a growable or a fixed byte array, for
// the APIs that take a stream (a module builder's manifest resources).
using System;

namespace System.IO
{
    public abstract class Stream : IDisposable
    {
        public abstract bool CanRead { get; }
        public abstract bool CanSeek { get; }
        public abstract bool CanWrite { get; }
        public abstract long Length { get; }
        public abstract long Position { get; set; }

        public abstract void Flush();
        public abstract int Read(byte[] buffer, int offset, int count);
        public abstract long Seek(long offset, SeekOrigin origin);
        public abstract void SetLength(long value);
        public abstract void Write(byte[] buffer, int offset, int count);

        public virtual int ReadByte()
        {
            byte[] one = new byte[1];
            return Read(one, 0, 1) == 1 ? one[0] : -1;
        }

        public virtual void WriteByte(byte value)
        {
            Write(new byte[] { value }, 0, 1);
        }

        public virtual void Close()
        {
            Dispose(true);
        }

        public void Dispose()
        {
            Close();
        }

        protected virtual void Dispose(bool disposing)
        {
        }

        internal static void CheckRange(byte[] buffer, int offset, int count)
        {
            if (buffer == null)
                throw new ArgumentNullException("buffer");
            if (offset < 0)
                throw new ArgumentOutOfRangeException("offset");
            if (count < 0)
                throw new ArgumentOutOfRangeException("count");
            if (offset > buffer.Length - count)
                throw new ArgumentException("offset and count exceed the buffer.");
        }
    }

    public class MemoryStream : Stream
    {
        byte[] data;
        int length;
        int position;
        bool expandable;
        bool writable;
        bool closed;

        public MemoryStream() : this(0)
        {
        }

        public MemoryStream(int capacity)
        {
            if (capacity < 0)
                throw new ArgumentOutOfRangeException("capacity");
            data = new byte[capacity];
            expandable = true;
            writable = true;
        }

        public MemoryStream(byte[] buffer) : this(buffer, true)
        {
        }

        public MemoryStream(byte[] buffer, bool writable)
        {
            if (buffer == null)
                throw new ArgumentNullException("buffer");
            data = buffer;
            length = buffer.Length;
            this.writable = writable;
        }

        void CheckOpen()
        {
            if (closed)
                throw new ObjectDisposedException("MemoryStream");
        }

        public override bool CanRead { get { return !closed; } }
        public override bool CanSeek { get { return !closed; } }
        public override bool CanWrite { get { return !closed && writable; } }

        public override long Length
        {
            get { CheckOpen(); return length; }
        }

        public override long Position
        {
            get { CheckOpen(); return position; }
            set {
                CheckOpen();
                if (value < 0 || value > int.MaxValue)
                    throw new ArgumentOutOfRangeException("value");
                position = (int) value;
            }
        }

        public override void Flush()
        {
        }

        public override int Read(byte[] buffer, int offset, int count)
        {
            CheckOpen();
            CheckRange(buffer, offset, count);
            int n = Math.Min(count, length - position);
            if (n <= 0)
                return 0;
            Array.Copy(data, position, buffer, offset, n);
            position += n;
            return n;
        }

        public override long Seek(long offset, SeekOrigin origin)
        {
            CheckOpen();
            long from = origin == SeekOrigin.Begin ? 0 : origin == SeekOrigin.Current ? position : length;
            long target = from + offset;
            if (target < 0 || target > int.MaxValue)
                throw new IOException("An attempt was made to move the position before the beginning of the stream.");
            position = (int) target;
            return position;
        }

        public override void SetLength(long value)
        {
            CheckOpen();
            if (!writable)
                throw new NotSupportedException("Stream does not support writing");
            if (value < 0 || value > int.MaxValue)
                throw new ArgumentOutOfRangeException("value");
            Reserve((int) value);
            if (value > length)
                Array.Clear(data, length, (int) value - length);
            length = (int) value;
            if (position > length)
                position = length;
        }

        void Reserve(int size)
        {
            if (size <= data.Length)
                return;
            if (!expandable)
                throw new NotSupportedException("Memory stream is not expandable.");
            byte[] grown = new byte[Math.Max(size, Math.Max(256, data.Length * 2))];
            Array.Copy(data, grown, length);
            data = grown;
        }

        public override void Write(byte[] buffer, int offset, int count)
        {
            CheckOpen();
            CheckRange(buffer, offset, count);
            if (!writable)
                throw new NotSupportedException("Stream does not support writing");
            Reserve(position + count);
            if (position > length)
                Array.Clear(data, length, position - length);
            Array.Copy(buffer, offset, data, position, count);
            position += count;
            if (position > length)
                length = position;
        }

        public virtual byte[] ToArray()
        {
            byte[] copy = new byte[length];
            Array.Copy(data, copy, length);
            return copy;
        }

        protected override void Dispose(bool disposing)
        {
            closed = true;
        }
    }
}
