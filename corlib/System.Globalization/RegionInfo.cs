// Regions, filled by the runtime from its region table: by a specific culture's LCID, or by a
// two-letter region name or a specific culture's name.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Globalization
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class RegionInfo
    {
        static volatile RegionInfo current_region;

        // Filled by the runtime; the order is the runtime's (corlib/LAYOUTS.md).
        int geo_id;
        string iso2Name;
        string iso3Name;
        string win3Name;
        string englishName;
        string nativeName;
        string currencySymbol;
        string isoCurrencySymbol;
        string currencyEnglishName;
        string currencyNativeName;

        public static RegionInfo CurrentRegion
        {
            get {
                if (current_region == null) {
                    CultureInfo ci = CultureInfo.CurrentCulture;
                    RegionInfo r = new RegionInfo();
                    // The invariant and neutral cultures have no region: the United States stand in.
                    if (ci == null || !r.construct_internal_region_from_lcid(ci.LCID))
                        r = new RegionInfo(0x409);
                    current_region = r;
                }
                return current_region;
            }
        }

        RegionInfo()
        {
        }

        public RegionInfo(int culture)
        {
            if (!construct_internal_region_from_lcid(culture))
                throw new ArgumentException("Region ID " + culture.ToString() + " (0x" + culture.ToString("X4")
                                            + ") is not a supported region.", "culture");
        }

        public RegionInfo(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if (construct_internal_region_from_name(name.ToUpperInvariant()))
                return;
            // A specific culture's name names its region.
            CultureInfo ci = null;
            try {
                ci = new CultureInfo(name);
            } catch (ArgumentException) {
            }
            if (ci == null || !construct_internal_region_from_lcid(ci.LCID))
                throw new ArgumentException("Region name " + name + " is not supported.", "name");
        }

        public virtual int GeoId { get { return geo_id; } }
        public virtual string Name { get { return iso2Name; } }
        public virtual string TwoLetterISORegionName { get { return iso2Name; } }
        public virtual string ThreeLetterISORegionName { get { return iso3Name; } }
        public virtual string ThreeLetterWindowsRegionName { get { return win3Name; } }
        public virtual string EnglishName { get { return englishName; } }
        public virtual string DisplayName { get { return englishName; } }
        public virtual string NativeName { get { return nativeName; } }
        public virtual string CurrencySymbol { get { return currencySymbol; } }
        public virtual string ISOCurrencySymbol { get { return isoCurrencySymbol; } }
        public virtual string CurrencyEnglishName { get { return currencyEnglishName; } }
        public virtual string CurrencyNativeName { get { return currencyNativeName; } }

        // Only the United States measure outside the metric system among the known regions.
        public virtual bool IsMetric { get { return iso2Name != "US"; } }

        public override bool Equals(object value)
        {
            RegionInfo other = value as RegionInfo;
            return other != null && other.iso2Name == iso2Name;
        }

        public override int GetHashCode()
        {
            return iso2Name.GetHashCode();
        }

        public override string ToString()
        {
            return iso2Name;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern bool construct_internal_region_from_lcid(int lcid);

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern bool construct_internal_region_from_name(string name);
    }
}
