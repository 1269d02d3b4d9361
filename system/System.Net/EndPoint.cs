using System.Net.Sockets;

namespace System.Net
{
    // An address a socket binds or connects to, convertible to and from SocketAddress bytes.
    public abstract class EndPoint
    {
        protected EndPoint()
        {
        }

        public virtual AddressFamily AddressFamily {
            get { throw new NotImplementedException(); }
        }

        public virtual EndPoint Create(SocketAddress socketAddress)
        {
            throw new NotImplementedException();
        }

        public virtual SocketAddress Serialize()
        {
            throw new NotImplementedException();
        }
    }
}
