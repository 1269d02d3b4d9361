// Byte streams: the Stream base, MemoryStream over a growable array and UnmanagedMemoryStream over
// memory the caller keeps alive (a loaded image's resources). FileStream derives from Stream too.
using System;

namespace System.IO
{
    public abstract class Stream : MarshalByRefObject, IDisposable
    {
        public abstract bool CanRead { get; }
        public abstract bool CanSeek { get; }
        public abstract bool CanWrite { get; }
        public abstract long Length { get; }
        public abstract long Position { get; set; }

        public abstract int Read(byte[] buffer, int offset, int count);
        public abstract void Write(byte[] buffer, int offset, int count);
        public abstract long Seek(long offset, SeekOrigin origin);
        public abstract void SetLength(long value);
        public abstract void Flush();

        public virtual int ReadByte()
        {
            byte[] one = new byte[1];
            return Read(one, 0, 1) == 1 ? one[0] : -1;
        }

        public virtual void WriteByte(byte value)
        {
            Write(new byte[] { value }, 0, 1);
        }

        public void CopyTo(Stream destination)
        {
            if (destination == null)
                throw new ArgumentNullException("destination");
            byte[] buffer = new byte[4096];
            int n;
            while ((n = Read(buffer, 0, buffer.Length)) > 0)
                destination.Write(buffer, 0, n);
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

        // The checks every Read and Write override makes on its arguments.
        internal static void CheckRange(byte[] buffer, int offset, int count)
        {
            if (buffer == null)
                throw new ArgumentNullException("buffer");
            if (offset < 0)
                throw new ArgumentOutOfRangeException("offset", "Non-negative number required.");
            if (count < 0)
                throw new ArgumentOutOfRangeException("count", "Non-negative number required.");
            if (offset > buffer.Length - count)
                throw new ArgumentException("Offset and length were out of bounds for the array.");
        }
    }

    public class MemoryStream : Stream
    {
        byte[] buffer;
        int length;
        int position;
        bool writable;
        bool expandable;
        bool closed;

        public MemoryStream() : this(0)
        {
        }

        public MemoryStream(int capacity)
        {
            if (capacity < 0)
                throw new ArgumentOutOfRangeException("capacity");
            buffer = new byte[capacity];
            writable = true;
            expandable = true;
        }

        public MemoryStream(byte[] buffer) : this(buffer, true)
        {
        }

        public MemoryStream(byte[] buffer, bool writable)
        {
            if (buffer == null)
                throw new ArgumentNullException("buffer");
            this.buffer = buffer;
            length = buffer.Length;
            this.writable = writable;
        }

        void CheckOpen()
        {
            if (closed)
                throw new ObjectDisposedException("Cannot access a closed Stream.");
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

        public override int Read(byte[] buffer, int offset, int count)
        {
            CheckRange(buffer, offset, count);
            CheckOpen();
            int n = position >= length ? 0 : Math.Min(count, length - position);
            Array.Copy(this.buffer, position, buffer, offset, n);
            position += n;
            return n;
        }

        public override int ReadByte()
        {
            CheckOpen();
            return position < length ? buffer[position++] : -1;
        }

        void Reserve(long needed)
        {
            if (needed > int.MaxValue)
                throw new IOException("Stream was too long.");
            if (needed <= buffer.Length)
                return;
            if (!expandable)
                throw new NotSupportedException("Memory stream is not expandable.");
            int capacity = Math.Max((int) needed, Math.Max(256, buffer.Length * 2));
            byte[] grown = new byte[capacity];
            Array.Copy(buffer, grown, length);
            buffer = grown;
        }

        public override void Write(byte[] buffer, int offset, int count)
        {
            CheckRange(buffer, offset, count);
            CheckOpen();
            if (!writable)
                throw new NotSupportedException("Stream does not support writing.");
            long end = (long) position + count;
            Reserve(end);
            // A write past the end leaves zeros in the gap.
            if (position > length)
                Array.Clear(this.buffer, length, position - length);
            Array.Copy(buffer, offset, this.buffer, position, count);
            position = (int) end;
            if (position > length)
                length = position;
        }

        public override long Seek(long offset, SeekOrigin origin)
        {
            CheckOpen();
            long from = origin == SeekOrigin.Begin ? 0 : origin == SeekOrigin.Current ? position : length;
            long target = from + offset;
            if (target < 0)
                throw new IOException("An attempt was made to move the position before the beginning of the stream.");
            if (target > int.MaxValue)
                throw new ArgumentOutOfRangeException("offset");
            position = (int) target;
            return position;
        }

        public override void SetLength(long value)
        {
            CheckOpen();
            if (!writable)
                throw new NotSupportedException("Stream does not support writing.");
            if (value < 0 || value > int.MaxValue)
                throw new ArgumentOutOfRangeException("value");
            Reserve(value);
            if (value > length)
                Array.Clear(buffer, length, (int) value - length);
            length = (int) value;
            if (position > length)
                position = length;
        }

        public override void Flush()
        {
        }

        public virtual byte[] ToArray()
        {
            byte[] res = new byte[length];
            Array.Copy(buffer, res, length);
            return res;
        }

        protected override void Dispose(bool disposing)
        {
            closed = true;
        }
    }

    // Reads (and, when asked, writes) memory it does not own; whoever made it keeps the memory alive.
    public unsafe class UnmanagedMemoryStream : Stream
    {
        byte* start;
        long length;
        long capacity;
        long position;
        FileAccess access;
        bool closed;

        protected UnmanagedMemoryStream()
        {
        }

        public UnmanagedMemoryStream(byte* pointer, long length)
            : this(pointer, length, length, FileAccess.Read)
        {
        }

        public UnmanagedMemoryStream(byte* pointer, long length, long capacity, FileAccess access)
        {
            if (pointer == null)
                throw new ArgumentNullException("pointer");
            if (length < 0)
                throw new ArgumentOutOfRangeException("length", "Non-negative number required.");
            if (capacity < length)
                throw new ArgumentOutOfRangeException("capacity", "The capacity cannot be less than the length.");
            start = pointer;
            this.length = length;
            this.capacity = capacity;
            this.access = access;
        }

        void CheckOpen()
        {
            if (closed)
                throw new ObjectDisposedException("Cannot access a closed Stream.");
        }

        public override bool CanRead { get { return !closed && (access & FileAccess.Read) != 0; } }
        public override bool CanSeek { get { return !closed; } }
        public override bool CanWrite { get { return !closed && (access & FileAccess.Write) != 0; } }

        public override long Length
        {
            get { CheckOpen(); return length; }
        }

        public long Capacity
        {
            get { CheckOpen(); return capacity; }
        }

        public override long Position
        {
            get { CheckOpen(); return position; }
            set {
                CheckOpen();
                if (value < 0)
                    throw new ArgumentOutOfRangeException("value", "Non-negative number required.");
                position = value;
            }
        }

        public byte* PositionPointer
        {
            get { CheckOpen(); return start + position; }
        }

        public override int Read(byte[] buffer, int offset, int count)
        {
            CheckRange(buffer, offset, count);
            CheckOpen();
            if ((access & FileAccess.Read) == 0)
                throw new NotSupportedException("Stream does not support reading.");
            if (position >= length)
                return 0;
            int n = (int) Math.Min((long) count, length - position);
            for (int i = 0; i < n; i++)
                buffer[offset + i] = start[position + i];
            position += n;
            return n;
        }

        public override int ReadByte()
        {
            CheckOpen();
            if ((access & FileAccess.Read) == 0)
                throw new NotSupportedException("Stream does not support reading.");
            return position < length ? start[position++] : -1;
        }

        public override void Write(byte[] buffer, int offset, int count)
        {
            CheckRange(buffer, offset, count);
            CheckOpen();
            if ((access & FileAccess.Write) == 0)
                throw new NotSupportedException("Stream does not support writing.");
            if (position > capacity - count)
                throw new NotSupportedException("Unable to expand length of this stream beyond its capacity.");
            for (int i = 0; i < count; i++)
                start[position + i] = buffer[offset + i];
            position += count;
            if (position > length)
                length = position;
        }

        public override long Seek(long offset, SeekOrigin origin)
        {
            CheckOpen();
            long from = origin == SeekOrigin.Begin ? 0 : origin == SeekOrigin.Current ? position : length;
            long target = from + offset;
            if (target < 0)
                throw new IOException("An attempt was made to move the position before the beginning of the stream.");
            position = target;
            return position;
        }

        public override void SetLength(long value)
        {
            CheckOpen();
            if ((access & FileAccess.Write) == 0)
                throw new NotSupportedException("Stream does not support writing.");
            if (value < 0)
                throw new ArgumentOutOfRangeException("value", "Non-negative number required.");
            if (value > capacity)
                throw new IOException("Unable to expand length of this stream beyond its capacity.");
            length = value;
            if (position > length)
                position = length;
        }

        public override void Flush()
        {
            CheckOpen();
        }

        protected override void Dispose(bool disposing)
        {
            closed = true;
        }
    }
}
