using System.Net.Sockets;
using System.Runtime.CompilerServices;

namespace System.Net
{
    public class IPHostEntry
    {
        private IPAddress[] addressList;
        private string[] aliases;
        private string hostName;

        public IPAddress[] AddressList {
            get { return addressList; }
            set { addressList = value; }
        }

        public string[] Aliases {
            get { return aliases; }
            set { aliases = value; }
        }

        public string HostName {
            get { return hostName; }
            set { hostName = value; }
        }
    }

    // Name resolution through the runtime's resolver calls.
    public static class Dns
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool GetHostByName_internal(string host, out string h_name, out string[] h_aliases, out string[] h_addr_list);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool GetHostByAddr_internal(string addr, out string h_name, out string[] h_aliases, out string[] h_addr_list);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool GetHostName_internal(out string h_name);

        private static IPHostEntry Entry(string name, string[] aliases, string[] addresses)
        {
            var entry = new IPHostEntry();
            entry.HostName = name;
            entry.Aliases = aliases;
            var list = new System.Collections.Generic.List<IPAddress>();
            for (int i = 0; i < addresses.Length; i++) {
                IPAddress a;
                if (IPAddress.TryParse(addresses[i], out a))
                    list.Add(a);
            }
            entry.AddressList = list.ToArray();
            return entry;
        }

        public static string GetHostName()
        {
            string name;
            if (!GetHostName_internal(out name))
                throw new SocketException(11001);
            return name;
        }

        public static IPHostEntry GetHostEntry(string hostNameOrAddress)
        {
            if (hostNameOrAddress == null)
                throw new ArgumentNullException("hostNameOrAddress");
            IPAddress address;
            if (IPAddress.TryParse(hostNameOrAddress, out address))
                return GetHostEntry(address);
            string name;
            string[] aliases, addresses;
            if (!GetHostByName_internal(hostNameOrAddress, out name, out aliases, out addresses))
                throw new SocketException(11001);
            return Entry(name, aliases, addresses);
        }

        public static IPHostEntry GetHostEntry(IPAddress address)
        {
            if (address == null)
                throw new ArgumentNullException("address");
            string name;
            string[] aliases, addresses;
            if (!GetHostByAddr_internal(address.ToString(), out name, out aliases, out addresses))
                throw new SocketException(11001);
            return Entry(name, aliases, addresses);
        }

        public static IPAddress[] GetHostAddresses(string hostNameOrAddress)
        {
            if (hostNameOrAddress == null)
                throw new ArgumentNullException("hostNameOrAddress");
            IPAddress address;
            if (IPAddress.TryParse(hostNameOrAddress, out address))
                return new IPAddress[] { address };
            return GetHostEntry(hostNameOrAddress).AddressList;
        }
    }
}
