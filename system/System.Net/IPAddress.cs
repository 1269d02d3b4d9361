using System.Net.Sockets;

namespace System.Net
{
    // An IPv4 or IPv6 address. The runtime reads m_Address (IPv4: the four bytes in network
    // order, the first byte lowest) and m_Numbers (IPv6: the eight 16-bit groups).
    public class IPAddress
    {
        private long m_Address;
        private AddressFamily m_Family;
        private ushort[] m_Numbers;
        private long m_ScopeId;

        public static readonly IPAddress Any = new IPAddress(0);
        public static readonly IPAddress Broadcast = new IPAddress(0xFFFFFFFFL);
        public static readonly IPAddress Loopback = new IPAddress(0x0100007FL);
        public static readonly IPAddress None = Broadcast;
        public static readonly IPAddress IPv6Any = new IPAddress(new byte[16], 0);
        public static readonly IPAddress IPv6Loopback = new IPAddress(
            new byte[] { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, 0);
        public static readonly IPAddress IPv6None = IPv6Any;

        public IPAddress(long newAddress)
        {
            if (newAddress < 0 || newAddress > 0xFFFFFFFFL)
                throw new ArgumentOutOfRangeException("newAddress");
            m_Address = newAddress;
            m_Family = AddressFamily.InterNetwork;
        }

        public IPAddress(byte[] address)
        {
            if (address == null)
                throw new ArgumentNullException("address");
            if (address.Length == 4) {
                m_Address = (long)address[0] | ((long)address[1] << 8) | ((long)address[2] << 16) | ((long)address[3] << 24);
                m_Family = AddressFamily.InterNetwork;
            } else if (address.Length == 16) {
                SetV6(address, 0);
            } else {
                throw new ArgumentException("address");
            }
        }

        public IPAddress(byte[] address, long scopeid)
        {
            if (address == null)
                throw new ArgumentNullException("address");
            if (address.Length != 16)
                throw new ArgumentException("address");
            SetV6(address, scopeid);
        }

        private void SetV6(byte[] address, long scopeid)
        {
            m_Family = AddressFamily.InterNetworkV6;
            m_Numbers = new ushort[8];
            for (int i = 0; i < 8; i++)
                m_Numbers[i] = (ushort)((address[2 * i] << 8) | address[2 * i + 1]);
            m_ScopeId = scopeid;
        }

        public AddressFamily AddressFamily {
            get { return m_Family; }
        }

        public long ScopeId {
            get {
                if (m_Family != AddressFamily.InterNetworkV6)
                    throw new SocketException(10045);
                return m_ScopeId;
            }
        }

        public byte[] GetAddressBytes()
        {
            if (m_Family == AddressFamily.InterNetworkV6) {
                byte[] b = new byte[16];
                for (int i = 0; i < 8; i++) {
                    b[2 * i] = (byte)(m_Numbers[i] >> 8);
                    b[2 * i + 1] = (byte)m_Numbers[i];
                }
                return b;
            }
            return new byte[] { (byte)m_Address, (byte)(m_Address >> 8), (byte)(m_Address >> 16), (byte)(m_Address >> 24) };
        }

        public static bool IsLoopback(IPAddress address)
        {
            if (address.m_Family == AddressFamily.InterNetwork)
                return (address.m_Address & 0xFF) == 127;
            return address.Equals(IPv6Loopback);
        }

        public static IPAddress Parse(string ipString)
        {
            if (ipString == null)
                throw new ArgumentNullException("ipString");
            IPAddress result;
            if (!TryParse(ipString, out result))
                throw new FormatException("An invalid IP address was specified.");
            return result;
        }

        public static bool TryParse(string ipString, out IPAddress address)
        {
            address = null;
            if (ipString == null)
                return false;
            byte[] v4 = ParseV4(ipString);
            if (v4 != null) {
                address = new IPAddress(v4);
                return true;
            }
            string text = ipString;
            if (text.Length > 2 && text[0] == '[' && text[text.Length - 1] == ']')
                text = text.Substring(1, text.Length - 2);
            long scope = 0;
            int percent = text.IndexOf('%');
            if (percent >= 0) {
                if (!ParseDecimal(text.Substring(percent + 1), out scope))
                    return false;
                text = text.Substring(0, percent);
            }
            byte[] v6 = ParseV6(text);
            if (v6 == null)
                return false;
            address = new IPAddress(v6, scope);
            return true;
        }

        private static bool ParseDecimal(string s, out long value)
        {
            value = 0;
            if (s.Length == 0 || s.Length > 10)
                return false;
            for (int i = 0; i < s.Length; i++) {
                char c = s[i];
                if (c < '0' || c > '9')
                    return false;
                value = value * 10 + (c - '0');
            }
            return true;
        }

        // Dotted decimal with exactly four parts.
        private static byte[] ParseV4(string s)
        {
            string[] parts = s.Split('.');
            if (parts.Length != 4)
                return null;
            byte[] b = new byte[4];
            for (int i = 0; i < 4; i++) {
                long v;
                if (parts[i].Length > 3 || !ParseDecimal(parts[i], out v) || v > 255)
                    return null;
                b[i] = (byte)v;
            }
            return b;
        }

        private static int HexValue(char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }

        private static byte[] ParseV6(string s)
        {
            if (s.Length < 2)
                return null;
            ushort[] groups = new ushort[8];
            int count = 0;
            int gap = -1;
            int i = 0;
            if (s[0] == ':') {
                if (s[1] != ':')
                    return null;
                gap = 0;
                i = 2;
            }
            while (i < s.Length) {
                int start = i;
                int value = 0;
                while (i < s.Length && s[i] != ':' && s[i] != '.') {
                    int h = HexValue(s[i]);
                    if (h < 0 || i - start >= 4)
                        return null;
                    value = value * 16 + h;
                    i++;
                }
                if (i < s.Length && s[i] == '.') {
                    // An embedded IPv4 address ends the text.
                    byte[] v4 = ParseV4(s.Substring(start));
                    if (v4 == null || count > 6)
                        return null;
                    groups[count++] = (ushort)((v4[0] << 8) | v4[1]);
                    groups[count++] = (ushort)((v4[2] << 8) | v4[3]);
                    i = s.Length;
                    break;
                }
                if (i == start || count >= 8)
                    return null;
                groups[count++] = (ushort)value;
                if (i == s.Length)
                    break;
                i++; // ':'
                if (i < s.Length && s[i] == ':') {
                    if (gap >= 0)
                        return null;
                    gap = count;
                    i++;
                } else if (i == s.Length) {
                    return null;
                }
            }
            if (gap < 0 && count != 8)
                return null;
            if (gap >= 0 && count > 7)
                return null;
            byte[] b = new byte[16];
            int move = gap >= 0 ? 8 - count : 0;
            for (int g = 0; g < count; g++) {
                int at = gap >= 0 && g >= gap ? g + move : g;
                b[2 * at] = (byte)(groups[g] >> 8);
                b[2 * at + 1] = (byte)groups[g];
            }
            return b;
        }

        public override string ToString()
        {
            if (m_Family == AddressFamily.InterNetwork)
                return (m_Address & 0xFF) + "." + ((m_Address >> 8) & 0xFF) + "." + ((m_Address >> 16) & 0xFF) + "." + ((m_Address >> 24) & 0xFF);
            // The longest run of two or more zero groups becomes "::".
            int bestStart = -1, bestLength = 1;
            for (int i = 0; i < 8; ) {
                if (m_Numbers[i] != 0) {
                    i++;
                    continue;
                }
                int j = i;
                while (j < 8 && m_Numbers[j] == 0)
                    j++;
                if (j - i > bestLength) {
                    bestStart = i;
                    bestLength = j - i;
                }
                i = j;
            }
            var sb = new System.Text.StringBuilder();
            for (int i = 0; i < 8; i++) {
                if (i == bestStart) {
                    sb.Append("::");
                    i += bestLength - 1;
                    continue;
                }
                if (sb.Length > 0 && sb[sb.Length - 1] != ':')
                    sb.Append(':');
                sb.Append(m_Numbers[i].ToString("x"));
            }
            if (m_ScopeId != 0)
                sb.Append('%').Append(m_ScopeId.ToString());
            return sb.ToString();
        }

        public override bool Equals(object comparand)
        {
            IPAddress other = comparand as IPAddress;
            if (other == null || other.m_Family != m_Family)
                return false;
            if (m_Family == AddressFamily.InterNetwork)
                return other.m_Address == m_Address;
            for (int i = 0; i < 8; i++) {
                if (other.m_Numbers[i] != m_Numbers[i])
                    return false;
            }
            return other.m_ScopeId == m_ScopeId;
        }

        public override int GetHashCode()
        {
            if (m_Family == AddressFamily.InterNetwork)
                return (int)m_Address;
            int h = 0;
            for (int i = 0; i < 8; i++)
                h = h * 31 + m_Numbers[i];
            return h;
        }

        public static short HostToNetworkOrder(short host)
        {
            return (short)(((host >> 8) & 0xFF) | (host << 8));
        }

        public static int HostToNetworkOrder(int host)
        {
            return (int)(((uint)host >> 24) | (((uint)host >> 8) & 0xFF00) | (((uint)host << 8) & 0xFF0000) | ((uint)host << 24));
        }

        public static long HostToNetworkOrder(long host)
        {
            return ((long)HostToNetworkOrder((int)host) << 32) | (uint)HostToNetworkOrder((int)(host >> 32));
        }

        public static short NetworkToHostOrder(short network)
        {
            return HostToNetworkOrder(network);
        }

        public static int NetworkToHostOrder(int network)
        {
            return HostToNetworkOrder(network);
        }

        public static long NetworkToHostOrder(long network)
        {
            return HostToNetworkOrder(network);
        }
    }
}
