// UnmanagedMemoryStream: a stream over memory it does not own (a loaded image's resources).
using System;

namespace System.IO
{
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
