using System.Net.Sockets;

namespace System.Net
{
    // The bytes of a native socket address as the runtime reads and writes them: the address
    // family in bytes 0-1 (low byte first), then the family's own layout.
    public class SocketAddress
    {
        private byte[] data;

        public SocketAddress(AddressFamily family, int size)
        {
            if (size < 2)
                throw new ArgumentOutOfRangeException("size");
            data = new byte[size];
            data[0] = (byte)family;
            data[1] = (byte)((int)family >> 8);
        }

        public SocketAddress(AddressFamily family) : this(family, 32)
        {
        }

        public AddressFamily Family {
            get { return (AddressFamily)(data[0] | (data[1] << 8)); }
        }

        public int Size {
            get { return data.Length; }
        }

        public byte this[int offset] {
            get { return data[offset]; }
            set { data[offset] = value; }
        }

        public override bool Equals(object comparand)
        {
            SocketAddress other = comparand as SocketAddress;
            if (other == null || other.data.Length != data.Length)
                return false;
            for (int i = 0; i < data.Length; i++) {
                if (data[i] != other.data[i])
                    return false;
            }
            return true;
        }

        public override int GetHashCode()
        {
            int h = 0;
            for (int i = 0; i < data.Length; i++)
                h = h * 31 + data[i];
            return h;
        }
    }
}
