// Culture-insensitive comparison and search: every culture compares as the invariant one does,
// through the runtime's code-unit comparison.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Globalization
{
    [Flags]
    [Serializable]
    public enum CompareOptions
    {
        None = 0,
        IgnoreCase = 1,
        IgnoreNonSpace = 2,
        IgnoreSymbols = 4,
        IgnoreKanaType = 8,
        IgnoreWidth = 16,
        OrdinalIgnoreCase = 0x10000000,
        StringSort = 0x20000000,
        Ordinal = 0x40000000,
    }

    [Serializable]
    public class CompareInfo
    {
        const CompareOptions ValidOptions = CompareOptions.IgnoreCase | CompareOptions.IgnoreNonSpace
            | CompareOptions.IgnoreSymbols | CompareOptions.IgnoreKanaType | CompareOptions.IgnoreWidth
            | CompareOptions.StringSort;

        readonly int culture;
        readonly string name;

        internal CompareInfo(CultureInfo ci)
        {
            culture = ci.LCID;
            name = ci.Name;
            construct_compareinfo(name);
        }

        public static CompareInfo GetCompareInfo(int culture)
        {
            return new CultureInfo(culture).CompareInfo;
        }

        public static CompareInfo GetCompareInfo(string name)
        {
            return new CultureInfo(name).CompareInfo;
        }

        public int LCID { get { return culture; } }
        public virtual string Name { get { return name; } }

        static void CheckOptions(CompareOptions options)
        {
            if (options == CompareOptions.Ordinal || options == CompareOptions.OrdinalIgnoreCase)
                return;
            if ((options & ~ValidOptions) != 0)
                throw new ArgumentException("Value of flags is invalid.", "options");
        }

        // OrdinalIgnoreCase is the runtime's ignore-case comparison of code units.
        static CompareOptions Native(CompareOptions options)
        {
            return options == CompareOptions.OrdinalIgnoreCase ? CompareOptions.IgnoreCase : options;
        }

        public virtual int Compare(string string1, string string2)
        {
            return Compare(string1, string2, CompareOptions.None);
        }

        public virtual int Compare(string string1, string string2, CompareOptions options)
        {
            CheckOptions(options);
            // A null string sorts before every other one.
            if (string1 == null)
                return string2 == null ? 0 : -1;
            if (string2 == null)
                return 1;
            return internal_compare(string1, 0, string1.Length, string2, 0, string2.Length, Native(options));
        }

        public virtual int Compare(string string1, int offset1, int length1, string string2, int offset2, int length2,
                                   CompareOptions options)
        {
            CheckOptions(options);
            if (string1 == null)
                return string2 == null ? 0 : -1;
            if (string2 == null)
                return 1;
            return internal_compare(string1, offset1, length1, string2, offset2, length2, Native(options));
        }

        public virtual int IndexOf(string source, char value)
        {
            return IndexOf(source, value, 0, source == null ? 0 : source.Length, CompareOptions.None);
        }

        public virtual int IndexOf(string source, char value, int startIndex, int count, CompareOptions options)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            CheckOptions(options);
            return internal_index(source, startIndex, count, value, options, true);
        }

        public virtual int IndexOf(string source, string value)
        {
            return IndexOf(source, value, 0, source == null ? 0 : source.Length, CompareOptions.None);
        }

        public virtual int IndexOf(string source, string value, int startIndex, int count, CompareOptions options)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            if (value == null)
                throw new ArgumentNullException("value");
            CheckOptions(options);
            return internal_index(source, startIndex, count, value, options, true);
        }

        public virtual int LastIndexOf(string source, char value)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            return LastIndexOf(source, value, source.Length - 1, source.Length, CompareOptions.None);
        }

        public virtual int LastIndexOf(string source, char value, int startIndex, int count, CompareOptions options)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            CheckOptions(options);
            return internal_index(source, startIndex, count, value, options, false);
        }

        public virtual int LastIndexOf(string source, string value)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            return LastIndexOf(source, value, source.Length - 1, source.Length, CompareOptions.None);
        }

        public virtual int LastIndexOf(string source, string value, int startIndex, int count, CompareOptions options)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            if (value == null)
                throw new ArgumentNullException("value");
            CheckOptions(options);
            if (source.Length == 0)
                return value.Length == 0 ? 0 : -1;
            return internal_index(source, startIndex, count, value, options, false);
        }

        public virtual bool IsPrefix(string source, string prefix)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            if (prefix == null)
                throw new ArgumentNullException("prefix");
            return prefix.Length <= source.Length
                && internal_compare(source, 0, prefix.Length, prefix, 0, prefix.Length, CompareOptions.None) == 0;
        }

        public virtual bool IsSuffix(string source, string suffix)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            if (suffix == null)
                throw new ArgumentNullException("suffix");
            return suffix.Length <= source.Length
                && internal_compare(source, source.Length - suffix.Length, suffix.Length, suffix, 0, suffix.Length,
                                    CompareOptions.None) == 0;
        }

        public virtual SortKey GetSortKey(string source)
        {
            return GetSortKey(source, CompareOptions.None);
        }

        public virtual SortKey GetSortKey(string source, CompareOptions options)
        {
            if (source == null)
                throw new ArgumentNullException("source");
            CheckOptions(options);
            SortKey key = new SortKey(culture, source, options);
            assign_sortkey(key, source, options);
            return key;
        }

        public override bool Equals(object value)
        {
            CompareInfo other = value as CompareInfo;
            return other != null && other.culture == culture;
        }

        public override int GetHashCode()
        {
            return culture;
        }

        public override string ToString()
        {
            return "CompareInfo - " + culture.ToString();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern void construct_compareinfo(string locale);

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern void free_internal_collator();

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern int internal_compare(string str1, int offset1, int length1, string str2, int offset2, int length2,
                                    CompareOptions options);

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern int internal_index(string source, int sindex, int count, char value, CompareOptions options, bool first);

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern int internal_index(string source, int sindex, int count, string value, CompareOptions options, bool first);

        [MethodImpl(MethodImplOptions.InternalCall)]
        extern void assign_sortkey(object key, string source, CompareOptions options);
    }

    // A string's sort key: its bytes compare in the order of the strings.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class SortKey
    {
        // The order is the runtime's (corlib/LAYOUTS.md): assign_sortkey stores key.
        readonly string source;
        readonly CompareOptions options;
        byte[] key;
        readonly int lcid;

        internal SortKey(int lcid, string source, CompareOptions options)
        {
            this.lcid = lcid;
            this.source = source;
            this.options = options;
        }

        public virtual string OriginalString { get { return source; } }

        public virtual byte[] KeyData { get { return (byte[])key.Clone(); } }

        public static int Compare(SortKey sortkey1, SortKey sortkey2)
        {
            if (sortkey1 == null)
                throw new ArgumentNullException("sortkey1");
            if (sortkey2 == null)
                throw new ArgumentNullException("sortkey2");
            byte[] a = sortkey1.key, b = sortkey2.key;
            int n = a.Length < b.Length ? a.Length : b.Length;
            for (int i = 0; i < n; i++)
                if (a[i] != b[i])
                    return a[i] < b[i] ? -1 : 1;
            return a.Length == b.Length ? 0 : (a.Length < b.Length ? -1 : 1);
        }

        public override bool Equals(object value)
        {
            SortKey other = value as SortKey;
            return other != null && Compare(this, other) == 0;
        }

        public override int GetHashCode()
        {
            int h = 0;
            for (int i = 0; i < key.Length; i++)
                h = h * 31 + key[i];
            return h;
        }

        public override string ToString()
        {
            return "SortKey - " + lcid.ToString() + ", " + options.ToString() + ", " + source;
        }
    }
}
