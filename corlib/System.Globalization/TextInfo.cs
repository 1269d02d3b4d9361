// A culture's writing system: its code pages, list separator and direction from the runtime's
// table record, and case mapping.
using System;
using System.Text;

namespace System.Globalization
{
    [Serializable]
    public class TextInfo
    {
        readonly int lcid;
        readonly string name;
        readonly int ansi, ebcdic, mac, oem;
        readonly bool rtl;
        readonly string listSeparator;

        // data: the culture's record {ANSI, EBCDIC, Mac, OEM code pages (u32 each), right-to-left
        // flag (u8), list separator (u8)}, NULL for the invariant culture.
        internal unsafe TextInfo(CultureInfo ci, int lcid, void* data)
        {
            this.lcid = lcid;
            name = ci.Name;
            if (data == null) {
                ansi = 1252;
                ebcdic = 37;
                mac = 10000;
                oem = 437;
                listSeparator = ",";
                return;
            }
            uint* pages = (uint*)data;
            ansi = (int)pages[0];
            ebcdic = (int)pages[1];
            mac = (int)pages[2];
            oem = (int)pages[3];
            byte* flags = (byte*)(pages + 4);
            rtl = flags[0] != 0;
            listSeparator = new string((char)flags[1], 1);
        }

        public virtual int ANSICodePage { get { return ansi; } }
        public virtual int EBCDICCodePage { get { return ebcdic; } }
        public virtual int MacCodePage { get { return mac; } }
        public virtual int OEMCodePage { get { return oem; } }
        public int LCID { get { return lcid; } }
        public string CultureName { get { return name; } }
        public virtual string ListSeparator { get { return listSeparator; } }
        public bool IsRightToLeft { get { return rtl; } }

        public virtual char ToLower(char c) { return Char.ToLowerInvariant(c); }
        public virtual char ToUpper(char c) { return Char.ToUpperInvariant(c); }

        public virtual string ToLower(string str)
        {
            if (str == null)
                throw new ArgumentNullException("str");
            return str.ToLowerInvariant();
        }

        public virtual string ToUpper(string str)
        {
            if (str == null)
                throw new ArgumentNullException("str");
            return str.ToUpperInvariant();
        }

        public override bool Equals(object obj)
        {
            TextInfo other = obj as TextInfo;
            return other != null && other.lcid == lcid;
        }

        public override int GetHashCode()
        {
            return lcid;
        }

        public override string ToString()
        {
            return "TextInfo - " + lcid.ToString();
        }
    }
}
