// Unicode normalization forms C, D, KC and KD over the runtime's tables (their layout: the top of
// metadata/globalization/normalization-tables.h).
using System;
using System.Runtime.CompilerServices;
using System.Text;

namespace Orva.Globalization.Unicode
{
    internal static unsafe class Normalization
    {
        // props bits
        const int NfdNo = 0x01, NfkdNo = 0x02, NfcNo = 0x04, NfcMaybe = 0x08, NfkcNo = 0x10, NfkcMaybe = 0x20;
        const int CompositionFirst = 0x40, CompositionSecond = 0x80;

        const int Yes = 0, Maybe = 1, No = 2;

        const int SBase = 0xAC00, LBase = 0x1100, VBase = 0x1161, TBase = 0x11A7;
        const int LCount = 19, VCount = 21, TCount = 28, NCount = VCount * TCount, SCount = LCount * NCount;

        static readonly byte* props;
        static readonly ushort* mappedChars;
        static readonly ushort* charMapIndex;
        static readonly ushort* helperIndex;
        static readonly uint* mapIdxToComposite;
        static readonly byte* combiningClass;

        // The trie's block shift and mask, and each first stage's start in helperIndex and length.
        static readonly int shift, mask;
        static readonly int propsStart, propsBlocks, classStart, classBlocks, mapStart, mapBlocks;
        static readonly int compositeCount;

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void load_normalization_resource(out byte* props, out ushort* mappedChars, out ushort* charMapIndex,
            out ushort* helperIndex, out uint* mapIdxToComposite, out byte* combiningClass);

        static Normalization()
        {
            load_normalization_resource(out props, out mappedChars, out charMapIndex, out helperIndex,
                                        out mapIdxToComposite, out combiningClass);
            shift = helperIndex[0];
            mask = (1 << shift) - 1;
            propsBlocks = helperIndex[1];
            classBlocks = helperIndex[2];
            mapBlocks = helperIndex[3];
            propsStart = 4;
            classStart = propsStart + propsBlocks;
            mapStart = classStart + classBlocks;
            compositeCount = (int)mapIdxToComposite[0];
        }

        static int Props(int c)
        {
            int b = c >> shift;
            return b < propsBlocks ? props[(helperIndex[propsStart + b] << shift) + (c & mask)] : 0;
        }

        static int CombiningClass(int c)
        {
            int b = c >> shift;
            return b < classBlocks ? combiningClass[(helperIndex[classStart + b] << shift) + (c & mask)] : 0;
        }

        static int MapIndex(int c)
        {
            int b = c >> shift;
            return b < mapBlocks ? charMapIndex[(helperIndex[mapStart + b] << shift) + (c & mask)] : 0;
        }

        static void CheckForm(NormalizationForm form)
        {
            if (form != NormalizationForm.FormC && form != NormalizationForm.FormD &&
                form != NormalizationForm.FormKC && form != NormalizationForm.FormKD)
                throw new ArgumentException("Invalid or unsupported normalization form.", "normalizationForm");
        }

        static ArgumentException InvalidString(string paramName)
        {
            return new ArgumentException("String contains invalid Unicode code points.", paramName);
        }

        // The code point at i (a surrogate pair counts as one); -1 for a lone surrogate.
        static int CodePointAt(char* s, int length, int i)
        {
            int c = s[i];
            if (c < 0xD800 || c > 0xDFFF)
                return c;
            if (c <= 0xDBFF && i + 1 < length) {
                int d = s[i + 1];
                if (d >= 0xDC00 && d <= 0xDFFF)
                    return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            }
            return -1;
        }

        // Yes, No or Maybe by the quick-check properties; a lone surrogate anywhere throws.
        static int QuickCheck(string s, NormalizationForm form, string paramName)
        {
            int no, maybe;
            switch (form) {
            case NormalizationForm.FormC: no = NfcNo; maybe = NfcMaybe; break;
            case NormalizationForm.FormD: no = NfdNo; maybe = 0; break;
            case NormalizationForm.FormKC: no = NfkcNo; maybe = NfkcMaybe; break;
            default: no = NfkdNo; maybe = 0; break;
            }
            int result = Yes, lastClass = 0, length = s.Length;
            fixed (char* chars = s)
            for (int i = 0; i < length; i++) {
                int c = chars[i];
                if (c < 0xA0) {
                    lastClass = 0;
                    continue;
                }
                c = CodePointAt(chars, length, i);
                if (c < 0)
                    throw InvalidString(paramName);
                if (c >= 0x10000)
                    i++;
                if (result == No)
                    continue;
                int cc = CombiningClass(c);
                int p = Props(c);
                if ((cc != 0 && lastClass > cc) || (p & no) != 0)
                    result = No;
                else if ((p & maybe) != 0)
                    result = Maybe;
                lastClass = cc;
            }
            return result;
        }

        static void Append(ref int[] buf, ref int n, int c)
        {
            if (n == buf.Length) {
                int[] bigger = new int[buf.Length * 2];
                Array.Copy(buf, bigger, n);
                buf = bigger;
            }
            buf[n++] = c;
        }

        // The full decomposition of s as code points, canonically ordered; returns their count.
        static int Decompose(string s, bool compatibility, ref int[] buf)
        {
            int n = 0, length = s.Length;
            fixed (char* chars = s)
            for (int i = 0; i < length; i++) {
                int c = CodePointAt(chars, length, i);
                if (c < 0)
                    throw InvalidString("strInput");
                if (c >= 0x10000)
                    i++;
                int si = c - SBase;
                if (si >= 0 && si < SCount) {
                    Append(ref buf, ref n, LBase + si / NCount);
                    Append(ref buf, ref n, VBase + si % NCount / TCount);
                    if (si % TCount != 0)
                        Append(ref buf, ref n, TBase + si % TCount);
                    continue;
                }
                int m = c < 0xA0 ? 0 : MapIndex(c);
                int h = m != 0 ? mappedChars[m] : 0;
                int canonical = h & 0x7F;
                if (m == 0 || (!compatibility && canonical == 0)) {
                    Append(ref buf, ref n, c);
                    continue;
                }
                int start = m + 1, end;
                if (compatibility) {
                    if ((h & 0x8000) == 0)
                        start += canonical;
                    end = start + ((h >> 8) & 0x7F);
                } else {
                    end = start + canonical;
                }
                for (int u = start; u < end; u++) {
                    int unit = mappedChars[u];
                    if (unit >= 0xD800 && unit <= 0xDBFF)
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (mappedChars[++u] - 0xDC00);
                    Append(ref buf, ref n, unit);
                }
            }
            // Canonical ordering: a stable sort of each run of non-starters by combining class.
            for (int i = 1; i < n; i++) {
                int c = buf[i];
                int cc = CombiningClass(c);
                if (cc == 0)
                    continue;
                int j = i;
                while (j > 0 && CombiningClass(buf[j - 1]) > cc) {
                    buf[j] = buf[j - 1];
                    j--;
                }
                buf[j] = c;
            }
            return n;
        }

        // The primary composite of a and b, or -1.
        static int ComposePair(int a, int b)
        {
            if ((Props(a) & CompositionFirst) == 0 || (Props(b) & CompositionSecond) == 0)
                return -1;
            if (a >= LBase && a < LBase + LCount && b >= VBase && b < VBase + VCount)
                return SBase + ((a - LBase) * VCount + b - VBase) * TCount;
            int si = a - SBase;
            if (si >= 0 && si < SCount && si % TCount == 0 && b > TBase && b < TBase + TCount)
                return a + b - TBase;
            uint* pairs = mapIdxToComposite + 1;
            int lo = 0, hi = compositeCount - 1;
            while (lo <= hi) {
                int mid = (lo + hi) >> 1;
                int first = (int)pairs[3 * mid], second = (int)pairs[3 * mid + 1];
                if (first == a && second == b)
                    return (int)pairs[3 * mid + 2];
                if (first < a || (first == a && second < b))
                    lo = mid + 1;
                else
                    hi = mid - 1;
            }
            return -1;
        }

        // Canonical composition in place; returns the new count.
        static int Compose(int[] buf, int n)
        {
            int starter = -1, lastClass = -1, count = 0;
            for (int i = 0; i < n; i++) {
                int c = buf[i];
                int cc = CombiningClass(c);
                // Not blocked: adjacent to the starter, or after characters of lower classes only.
                if (starter >= 0 && (lastClass == -1 || lastClass < cc)) {
                    int composite = ComposePair(buf[starter], c);
                    if (composite >= 0) {
                        buf[starter] = composite;
                        continue;
                    }
                }
                if (cc == 0) {
                    starter = count;
                    lastClass = -1;
                } else {
                    lastClass = cc;
                }
                buf[count++] = c;
            }
            return count;
        }

        static string ToString(int[] buf, int n)
        {
            int length = n;
            for (int i = 0; i < n; i++)
                if (buf[i] >= 0x10000)
                    length++;
            char[] chars = new char[length];
            int k = 0;
            for (int i = 0; i < n; i++) {
                int c = buf[i];
                if (c >= 0x10000) {
                    c -= 0x10000;
                    chars[k++] = (char)(0xD800 + (c >> 10));
                    chars[k++] = (char)(0xDC00 + (c & 0x3FF));
                } else {
                    chars[k++] = (char)c;
                }
            }
            return new string(chars, 0, length);
        }

        static string Transform(string s, NormalizationForm form)
        {
            int[] buf = new int[s.Length + 8];
            bool compatibility = form == NormalizationForm.FormKC || form == NormalizationForm.FormKD;
            int n = Decompose(s, compatibility, ref buf);
            if (form == NormalizationForm.FormC || form == NormalizationForm.FormKC)
                n = Compose(buf, n);
            return ToString(buf, n);
        }

        public static string Normalize(string s, NormalizationForm form)
        {
            CheckForm(form);
            if (QuickCheck(s, form, "strInput") == Yes)
                return s;
            return Transform(s, form);
        }

        public static bool IsNormalized(string s, NormalizationForm form)
        {
            CheckForm(form);
            int result = QuickCheck(s, form, "source");
            if (result == Maybe)
                return Transform(s, form) == s;
            return result == Yes;
        }
    }
}
