// Strings, boxing and Nullable: string building, comparison, searching and interning; boxing and
// unboxing of every primitive, enums and structures (with the exceptions of a wrong unbox);
// Nullable values boxed, unboxed and lifted through operators.
using System;

enum Color : byte { Red = 1, Green = 2, Blue = 200 }
enum Big : long { Low = -1, High = 1L << 40 }

struct Point
{
    public int X, Y;
    public Point(int x, int y) { X = x; Y = y; }
    public override string ToString() { return X.ToString() + ":" + Y.ToString(); }
}

static class StringsBoxing
{
    static long H(string s)
    {
        if (s == null)
            return -1;
        long h = s.Length;
        for (int i = 0; i < s.Length; i++)
            h = h * 31 + s[i];
        return h;
    }

    static void Strings()
    {
        Check.Section("strings");
        string a = "hello", b = "World";
        string c = a + ", " + b + "!";
        Check.R(H(c));
        Check.R(H(string.Concat(a, null, b)));
        Check.R(H(a + 42 + 'x' + 1.5 + true));
        Check.R(H(c.Substring(7)));
        Check.R(H(c.Substring(0, 5)));
        Check.R(c.IndexOf('o'));
        Check.R(c.IndexOf("World"));
        Check.R(c.IndexOf('z'));
        Check.R(c.LastIndexOf('o'));
        Check.R(H(c.ToUpper()));
        Check.R(H(c.ToLower()));
        Check.R(H(c.Replace('l', 'L')));
        Check.R(c.StartsWith("hell"));
        Check.R(c.EndsWith("!"));
        Check.R(c.Contains("lo, W"));
        Check.R(string.CompareOrdinal(a, b) > 0);
        Check.R(a == "hel" + "lo".Substring(0));
        Check.R((object)a == (object)"hello");
        Check.R(a.Equals(b));
        Check.R(string.IsNullOrEmpty(""));
        Check.R(string.Empty.Length);
        Check.R(H(new string('*', 5)));
        Check.R(H(new string(new char[] { 'a', '\u00e9', '\uffff' })));
        Check.R(H("  trim\t ".Trim()));
        Check.R(H(string.Join("-", new string[] { "a", "b", "c" })));
        char[] chars = c.ToCharArray();
        Check.R(chars.Length * 1000 + chars[4]);
        Check.Try(() => c[c.Length]);
        Check.Try(() => c.Substring(20).Length);
        string nul = null;
        Check.Try(() => nul.Length);
    }

    static void Boxing()
    {
        Check.Section("boxing");
        object[] boxes = { (sbyte)-5, (byte)250, (short)-30000, (ushort)60000, 'c', -7, 4000000000u, -1L << 40,
                           ulong.MaxValue, 1.5f, -2.25, true, Color.Blue, Big.High, new Point(3, -4) };
        foreach (object o in boxes) {
            Check.R(H(o.GetType().Name));
            Check.R(H(o.ToString()));
            Check.R(o.Equals(o));
        }
        Check.R((sbyte)boxes[0]);
        Check.R((byte)boxes[1]);
        Check.R((short)boxes[2]);
        Check.R((ushort)boxes[3]);
        Check.R((char)boxes[4]);
        Check.R((int)boxes[5]);
        Check.R((uint)boxes[6]);
        Check.R((long)boxes[7]);
        Check.R((long)(ulong)boxes[8]);
        Check.R((float)boxes[9]);
        Check.R((double)boxes[10]);
        Check.R((bool)boxes[11]);
        Check.R((long)(Color)boxes[12]);
        Check.R((long)(Big)boxes[13]);
        Check.R(((Point)boxes[14]).Y);
        Check.R((byte)(Color)boxes[12]);
        Check.Try(() => (long)(int)boxes[7]);
        Check.Try(() => (long)boxes[5]);
        Check.Try(() => ((Point)boxes[5]).X);
        object nul = null;
        Check.Try(() => (int)nul);
        object e = Color.Green;
        Check.R(e is Color);
        Check.R(e is byte);
        Check.R(e is Enum);
        Check.R(e is ValueType);
        Check.R(boxes[14] is ValueType);
        Check.R(((object)5).Equals(5));
        Check.R(((object)5).Equals(5L));
        Check.R(new Point(1, 2).Equals(new Point(1, 2)));
    }

    static void Nullables()
    {
        Check.Section("Nullable");
        int? a = 5, n = null;
        long? l = -1L << 40;
        double? d = null;
        Check.R(a.HasValue);
        Check.R(n.HasValue);
        Check.R(a.Value);
        Check.R(n.GetValueOrDefault());
        Check.R(n.GetValueOrDefault(9));
        Check.R((a + 1).Value);
        Check.R((a + n).HasValue);
        Check.R(a > n);
        Check.R(a == 5);
        Check.R(n == null);
        Check.R(l.Value >> 8);
        Check.R((d ?? 1.5));
        object boxed = a, boxedNull = n;
        Check.R(boxed is int);
        Check.R(boxedNull == null);
        Check.R(H(boxed.GetType().Name));
        int? back = (int?)boxed;
        Check.R(back.Value);
        int? backNull = (int?)boxedNull;
        Check.R(backNull.HasValue);
        object five = 5;
        int? unboxed = five as int?;
        Check.R(unboxed.Value);
        Check.R((five as long?).HasValue);
        Check.Try(() => n.Value);
        Point? p = new Point(7, 8);
        Check.R(p.Value.X * 10 + p.Value.Y);
        object bp = p;
        Check.R(((Point)bp).Y);
    }

    static int Main()
    {
        Strings();
        Boxing();
        Nullables();
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        -3825610827634195128L, 11035216043622762L, -3502646796079171889L, 7921772149L, 242308077L, 4L,
        7L, -1L, 8L, 7022495512230098216L, -3825610826718062296L, -3852685000726752984L,
        1L, 1L, 1L, 1L, 1L, 1L,
        0L, 1L, 0L, 183226565L, 255348L, 7262758L,
        234163559L, 13111L, -1000004L, -1000000L, -1000003L, 221884182L,
        3370L, 1L, 5780268L, 139114L, 1L, 213952847L,
        6661911084L, 1L, 7829307013L, 194493521L, 1L, 5793146L,
        130L, 1L, 213952905L, 3372L, 1L, 7829307071L,
        9613446617619974L, 1L, 213953000L, 3738801360812606898L, 1L, 7829307166L,
        1777411327453412121L, 1L, 7801590766L, 137941L, 1L, 7377898359L,
        186239559L, 1L, 254447205921L, 6309810L, 1L, 208435806L,
        5767806L, 1L, 156157L, 5943238L, 1L, 220438667L,
        5270610L, 1L, -5L, 250L, -30000L, 60000L,
        99L, -7L, 4000000000L, -1099511627776L, -1L, 1069547520L,
        -4611123068473966592L, 1L, 200L, 1099511627776L, -4L, 200L,
        -1000005L, -1000005L, -1000005L, -1000003L, 1L, 0L,
        1L, 1L, 1L, 1L, 0L, 1L,
        1L, 0L, 5L, 0L, 9L, 6L,
        0L, 0L, 1L, 1L, -4294967296L, 4609434218613702656L,
        1L, 1L, 213952905L, 5L, 0L, 5L,
        0L, -1000000L, 78L, 8L,
    };
#endif
}
