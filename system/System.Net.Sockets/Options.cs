namespace System.Net.Sockets
{
    // The runtime reads and writes these fields by name.
    public class LingerOption
    {
        private bool enabled;
        private int seconds;

        public LingerOption(bool enable, int secs)
        {
            enabled = enable;
            seconds = secs;
        }

        public bool Enabled {
            get { return enabled; }
            set { enabled = value; }
        }

        public int LingerTime {
            get { return seconds; }
            set { seconds = value; }
        }
    }

    public class MulticastOption
    {
        private IPAddress group;
        private IPAddress local;
        private int iface_index;

        public MulticastOption(IPAddress group) : this(group, IPAddress.Any)
        {
        }

        public MulticastOption(IPAddress group, IPAddress mcint)
        {
            if (group == null)
                throw new ArgumentNullException("group");
            if (mcint == null)
                throw new ArgumentNullException("mcint");
            this.group = group;
            local = mcint;
        }

        public MulticastOption(IPAddress group, int interfaceIndex)
        {
            if (group == null)
                throw new ArgumentNullException("group");
            if (interfaceIndex < 0 || interfaceIndex > 0xFFFFFF)
                throw new ArgumentOutOfRangeException("interfaceIndex");
            this.group = group;
            iface_index = interfaceIndex;
        }

        public IPAddress Group {
            get { return group; }
            set { group = value; }
        }

        public IPAddress LocalAddress {
            get { return local; }
            set { local = value; iface_index = 0; }
        }

        public int InterfaceIndex {
            get { return iface_index; }
            set { iface_index = value; local = null; }
        }
    }

    public class IPv6MulticastOption
    {
        private IPAddress group;
        private int ifIndex;

        public IPv6MulticastOption(IPAddress group) : this(group, 0)
        {
        }

        public IPv6MulticastOption(IPAddress group, long ifindex)
        {
            if (group == null)
                throw new ArgumentNullException("group");
            if (ifindex < 0 || ifindex > 0xFFFFFFFFL)
                throw new ArgumentOutOfRangeException("ifindex");
            this.group = group;
            ifIndex = (int)ifindex;
        }

        public IPAddress Group {
            get { return group; }
            set { group = value; }
        }

        public long InterfaceIndex {
            get { return (uint)ifIndex; }
            set { ifIndex = (int)value; }
        }
    }
}
