using System.Net.Sockets;

namespace System.Net
{
    public class IPEndPoint : EndPoint
    {
        public const int MinPort = 0;
        public const int MaxPort = 0xFFFF;

        private IPAddress address;
        private int port;

        public IPEndPoint(IPAddress address, int port)
        {
            if (address == null)
                throw new ArgumentNullException("address");
            Address = address;
            Port = port;
        }

        public IPEndPoint(long address, int port) : this(new IPAddress(address), port)
        {
        }

        public IPAddress Address {
            get { return address; }
            set { address = value; }
        }

        public int Port {
            get { return port; }
            set {
                if (value < MinPort || value > MaxPort)
                    throw new ArgumentOutOfRangeException("Port");
                port = value;
            }
        }

        public override AddressFamily AddressFamily {
            get { return address.AddressFamily; }
        }

        public override SocketAddress Serialize()
        {
            SocketAddress sa;
            byte[] bytes = address.GetAddressBytes();
            if (address.AddressFamily == AddressFamily.InterNetworkV6) {
                sa = new SocketAddress(AddressFamily.InterNetworkV6, 28);
                for (int i = 0; i < 16; i++)
                    sa[8 + i] = bytes[i];
                long scope = address.ScopeId;
                for (int i = 0; i < 4; i++)
                    sa[24 + i] = (byte)(scope >> (8 * i));
            } else {
                sa = new SocketAddress(AddressFamily.InterNetwork, 16);
                for (int i = 0; i < 4; i++)
                    sa[4 + i] = bytes[i];
            }
            sa[2] = (byte)(port >> 8);
            sa[3] = (byte)port;
            return sa;
        }

        public override EndPoint Create(SocketAddress socketAddress)
        {
            if (socketAddress == null)
                throw new ArgumentNullException("socketAddress");
            int p = (socketAddress[2] << 8) | socketAddress[3];
            if (socketAddress.Family == AddressFamily.InterNetwork) {
                if (socketAddress.Size < 8)
                    throw new ArgumentException("socketAddress");
                byte[] b = new byte[4];
                for (int i = 0; i < 4; i++)
                    b[i] = socketAddress[4 + i];
                return new IPEndPoint(new IPAddress(b), p);
            }
            if (socketAddress.Family == AddressFamily.InterNetworkV6) {
                if (socketAddress.Size < 28)
                    throw new ArgumentException("socketAddress");
                byte[] b = new byte[16];
                for (int i = 0; i < 16; i++)
                    b[i] = socketAddress[8 + i];
                long scope = 0;
                for (int i = 0; i < 4; i++)
                    scope |= (long)socketAddress[24 + i] << (8 * i);
                return new IPEndPoint(new IPAddress(b, scope), p);
            }
            throw new ArgumentException("socketAddress");
        }

        public override string ToString()
        {
            if (address.AddressFamily == AddressFamily.InterNetworkV6)
                return "[" + address.ToString() + "]:" + port;
            return address.ToString() + ":" + port;
        }

        public override bool Equals(object comparand)
        {
            IPEndPoint other = comparand as IPEndPoint;
            return other != null && other.port == port && other.address.Equals(address);
        }

        public override int GetHashCode()
        {
            return address.GetHashCode() + port;
        }
    }
}
