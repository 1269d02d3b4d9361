// Cultures: the invariant one is built here; every other culture is filled by the runtime from
// its compiled-in tables, looked up by LCID or by lower-case name.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Globalization
{
    [Flags]
    public enum CultureTypes
    {
        NeutralCultures = 1,
        SpecificCultures = 2,
        InstalledWin32Cultures = 4,
        AllCultures = 7,
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class CultureInfo : ICloneable, IFormatProvider
    {
        internal const int InvariantLcid = 127;

        static volatile CultureInfo invariant_culture;
        static volatile CultureInfo current_culture;
        // 0 until the platform locale was read, then 1 when it names no culture, else 2.
        static int locale_state;

        // Filled by the runtime; the order is the runtime's (corlib/LAYOUTS.md).
        bool m_isReadOnly;
        int cultureID;
        int parent_lcid;
        int datetime_index;
        int number_index;
        int default_calendar_type;
        bool m_useUserOverride;
        internal NumberFormatInfo numInfo;
        internal DateTimeFormatInfo dateTimeInfo;
        TextInfo textInfo;
        string m_name;
        string englishname;
        string nativename;
        string iso3lang;
        string iso2lang;
        string win3lang;
        string territory;
        string[] native_calendar_names;
        CompareInfo compareInfo;
        readonly IntPtr textinfo_data;

        public static CultureInfo InvariantCulture
        {
            get {
                if (invariant_culture == null)
                    invariant_culture = ReadOnly(new CultureInfo(InvariantLcid, false));
                return invariant_culture;
            }
        }

        // The process's culture, from the platform locale; the invariant one when the locale
        // names no culture the runtime knows.
        public static CultureInfo CurrentCulture
        {
            get {
                if (current_culture == null) {
                    CultureInfo culture = null;
                    string name = get_current_locale_name();
                    if (name != null) {
                        CultureInfo c = new CultureInfo();
                        if (c.construct_internal_locale_from_name(name))
                            culture = ReadOnly(c);
                    }
                    current_culture = culture ?? InvariantCulture;
                }
                return current_culture;
            }
        }

        // Whether the current culture is the invariant one, known without building it.
        internal static bool CurrentIsInvariant
        {
            get {
                CultureInfo c = current_culture;
                if (c != null)
                    return c.cultureID == InvariantLcid;
                if (locale_state == 0)
                    locale_state = get_current_locale_name() == null ? 1 : 2;
                return locale_state == 1;
            }
        }

        public static CultureInfo CurrentUICulture
        {
            get { return CurrentCulture; }
        }

        CultureInfo()
        {
        }

        public CultureInfo(int culture) : this(culture, true)
        {
        }

        public CultureInfo(int culture, bool useUserOverride)
        {
            if (culture < 0)
                throw new ArgumentOutOfRangeException("culture", "Positive number required.");
            m_useUserOverride = useUserOverride;
            if (culture == InvariantLcid) {
                ConstructInvariant();
                return;
            }
            if (!construct_internal_locale_from_lcid(culture))
                throw new ArgumentException("Culture ID " + culture.ToString() + " (0x" + culture.ToString("X4")
                                            + ") is not a supported culture.", "culture");
        }

        public CultureInfo(string name) : this(name, true)
        {
        }

        public CultureInfo(string name, bool useUserOverride)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            m_useUserOverride = useUserOverride;
            if (name.Length == 0) {
                ConstructInvariant();
                return;
            }
            // The runtime's name index holds the lower-case forms only.
            if (!construct_internal_locale_from_name(name.ToLowerInvariant()))
                throw new ArgumentException("Culture name " + name + " is not supported.", "name");
        }

        public static CultureInfo GetCultureInfo(int culture)
        {
            return ReadOnly(new CultureInfo(culture, false));
        }

        public static CultureInfo GetCultureInfo(string name)
        {
            return ReadOnly(new CultureInfo(name, false));
        }

        public static CultureInfo CreateSpecificCulture(string name)
        {
            CultureInfo c = new CultureInfo(name);
            if (!c.IsNeutralCulture || c.cultureID == InvariantLcid)
                return c;
            // A neutral culture's first specific culture in table order.
            foreach (CultureInfo s in GetCultures(CultureTypes.SpecificCultures))
                if (s.parent_lcid == c.cultureID)
                    return new CultureInfo(s.cultureID);
            throw new ArgumentException("Culture name " + name + " is not supported.", "name");
        }

        // The invariant culture (neutral cultures asked for) and then each culture of the
        // runtime's table that the types select, in table order.
        public static CultureInfo[] GetCultures(CultureTypes types)
        {
            bool neutral = (types & CultureTypes.NeutralCultures) != 0;
            bool specific = (types & CultureTypes.SpecificCultures) != 0;
            bool installed = (types & CultureTypes.InstalledWin32Cultures) != 0;
            CultureInfo[] infos = internal_get_cultures(neutral, specific, installed);
            if (neutral && infos.Length > 0 && infos[0] == null)
                infos[0] = InvariantCulture;
            return infos;
        }

        public static CultureInfo ReadOnly(CultureInfo ci)
        {
            if (ci == null)
                throw new ArgumentNullException("ci");
            if (ci.m_isReadOnly)
                return ci;
            CultureInfo copy = (CultureInfo)ci.Clone();
            copy.m_isReadOnly = true;
            if (copy.numInfo != null)
                copy.numInfo = NumberFormatInfo.ReadOnly(copy.numInfo);
            if (copy.dateTimeInfo != null)
                copy.dateTimeInfo = DateTimeFormatInfo.ReadOnly(copy.dateTimeInfo);
            return copy;
        }

        void ConstructInvariant()
        {
            cultureID = InvariantLcid;
            parent_lcid = InvariantLcid;
            datetime_index = -1;
            number_index = -1;
            default_calendar_type = 0x0100;
            m_name = "";
            englishname = "Invariant Language (Invariant Country)";
            nativename = englishname;
            iso3lang = "IVL";
            iso2lang = "iv";
            win3lang = "IVL";
            territory = null;
            native_calendar_names = new string[] { "Gregorian Calendar", null, null, null };
        }

        public virtual object Clone()
        {
            CultureInfo c = (CultureInfo)MemberwiseClone();
            c.m_isReadOnly = false;
            c.numInfo = numInfo == null ? null : (NumberFormatInfo)numInfo.Clone();
            c.dateTimeInfo = dateTimeInfo == null ? null : (DateTimeFormatInfo)dateTimeInfo.Clone();
            c.textInfo = null;
            c.compareInfo = null;
            return c;
        }

        public virtual int LCID { get { return cultureID; } }
        public virtual string Name { get { return m_name; } }
        public virtual string EnglishName { get { return englishname; } }
        public virtual string NativeName { get { return nativename; } }
        public virtual string DisplayName { get { return englishname; } }
        public virtual string TwoLetterISOLanguageName { get { return iso2lang; } }
        public virtual string ThreeLetterISOLanguageName { get { return iso3lang; } }
        public virtual string ThreeLetterWindowsLanguageName { get { return win3lang; } }
        public bool UseUserOverride { get { return m_useUserOverride; } }
        public bool IsReadOnly { get { return m_isReadOnly; } }

        // A neutral culture names a language without a country.
        public virtual bool IsNeutralCulture
        {
            get { return cultureID != InvariantLcid && territory == null; }
        }

        internal string Territory { get { return territory; } }

        public virtual CultureInfo Parent
        {
            get {
                if (cultureID == InvariantLcid || parent_lcid == InvariantLcid)
                    return InvariantCulture;
                return new CultureInfo(parent_lcid, m_useUserOverride);
            }
        }

        public virtual NumberFormatInfo NumberFormat
        {
            get {
                if (numInfo == null) {
                    NumberFormatInfo nfi = new NumberFormatInfo();
                    if (cultureID != InvariantLcid) {
                        numInfo = nfi;
                        construct_number_format();
                    }
                    nfi.SetReadOnly(m_isReadOnly);
                    numInfo = nfi;
                }
                return numInfo;
            }
            set {
                CheckWritable();
                if (value == null)
                    throw new ArgumentNullException("NumberFormat");
                numInfo = value;
            }
        }

        public virtual DateTimeFormatInfo DateTimeFormat
        {
            get {
                if (dateTimeInfo == null) {
                    DateTimeFormatInfo dfi = new DateTimeFormatInfo();
                    if (cultureID != InvariantLcid) {
                        dateTimeInfo = dfi;
                        construct_datetime_format();
                    }
                    dfi.SetReadOnly(m_isReadOnly);
                    dateTimeInfo = dfi;
                }
                return dateTimeInfo;
            }
            set {
                CheckWritable();
                if (value == null)
                    throw new ArgumentNullException("DateTimeFormat");
                dateTimeInfo = value;
            }
        }

        public virtual CompareInfo CompareInfo
        {
            get {
                if (compareInfo == null)
                    compareInfo = new CompareInfo(this);
                return compareInfo;
            }
        }

        public virtual TextInfo TextInfo
        {
            get {
                if (textInfo == null) {
                    unsafe {
                        textInfo = new TextInfo(this, cultureID, (void*)textinfo_data);
                    }
                }
                return textInfo;
            }
        }

        internal string[] NativeCalendarNames { get { return native_calendar_names; } }

        void CheckWritable()
        {
            if (m_isReadOnly)
                throw new InvalidOperationException("Instance is read-only.");
        }

        public virtual object GetFormat(Type formatType)
        {
            if (formatType == typeof(NumberFormatInfo))
                return NumberFormat;
            if (formatType == typeof(DateTimeFormatInfo))
                return DateTimeFormat;
            return null;
        }

        public override bool Equals(object value)
        {
            CultureInfo other = value as CultureInfo;
            return other != null && other.cultureID == cultureID && other.m_name == m_name;
        }

        public override int GetHashCode()
        {
            return cultureID;
        }

        public override string ToString()
        {
            return m_name;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern bool construct_internal_locale_from_lcid(int lcid);

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern bool construct_internal_locale_from_name(string name);

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern void construct_datetime_format();

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern void construct_number_format();

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern static string get_current_locale_name();

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern static CultureInfo[] internal_get_cultures(bool neutral, bool specific, bool installed);
    }
}
