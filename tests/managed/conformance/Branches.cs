// Control flow: switches over dense, sparse, negative and huge values (int and long), nested
// loops with break and continue, goto forward and back, and conditions of every comparison form.
using System;

static class Branches
{
    static readonly int[] keys = { int.MinValue, -100, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99, 100, 1000, 65536, int.MaxValue };

    static int Dense(int k)
    {
        switch (k) {
        case 0: return 10;
        case 1: return 11;
        case 2: return 12;
        case 3: return 13;
        case 5: return 15;
        case 6: return 16;
        case 7: return 17;
        default: return -1;
        }
    }

    static int Negative(int k)
    {
        switch (k) {
        case -2: return 1;
        case -1: return 2;
        case 0: return 3;
        case 1: return 4;
        case 2: return 5;
        default: return 0;
        }
    }

    static int Sparse(int k)
    {
        switch (k) {
        case int.MinValue: return 1;
        case -100: return 2;
        case 10: return 3;
        case 100: return 4;
        case 1000: return 5;
        case 65536: return 6;
        case int.MaxValue: return 7;
        default: return 0;
        }
    }

    static int Long(long k)
    {
        switch (k) {
        case -1: return 1;
        case 0: return 2;
        case 1: return 3;
        case 2: return 4;
        case 4294967296: return 5;
        case long.MinValue: return 6;
        default: return 0;
        }
    }

    static int FallThrough(int k)
    {
        int r = 0;
        switch (k) {
        case 1:
            r += 1;
            goto case 2;
        case 2:
            r += 10;
            goto case 4;
        case 3:
            r += 100;
            goto default;
        case 4:
            r += 1000;
            break;
        default:
            r += 10000;
            break;
        }
        return r;
    }

    static string Strings(string s)
    {
        switch (s) {
        case "alpha": return "1";
        case "beta": return "2";
        case "gamma": return "3";
        case "delta": return "4";
        case "epsilon": return "5";
        case "zeta": return "6";
        case "eta": return "7";
        case null: return "null";
        default: return "?";
        }
    }

    static int Goto(int n)
    {
        int i = 0, r = 0;
    again:
        if (i >= n)
            goto done;
        r = r * 3 + i;
        i++;
        if ((i & 1) == 0)
            goto again;
        r ^= 5;
        goto again;
    done:
        return r;
    }

    static int Nested(int n)
    {
        int r = 0;
        for (int i = 0; i < n; i++) {
            if (i == 7)
                continue;
            for (int j = 0; j < n; j++) {
                if (j > i)
                    break;
                int k = 0;
                while (true) {
                    k++;
                    if (k > j)
                        break;
                    if ((k & 3) == 0)
                        continue;
                    r += i * j + k;
                }
                do {
                    r ^= j;
                } while (--k > 0);
            }
            if (r > 1000000)
                goto finish;
        }
    finish:
        return r;
    }

    static int Conditions(int a, int b, long c, long d, uint e, uint f)
    {
        int r = 0;
        if (a < b) r |= 1;
        if (a <= b) r |= 2;
        if (a > b) r |= 4;
        if (a >= b) r |= 8;
        if (a == b) r |= 16;
        if (a != b) r |= 32;
        if (c < d) r |= 64;
        if (c <= d) r |= 128;
        if (c > d) r |= 256;
        if (c >= d) r |= 512;
        if (c == d) r |= 1024;
        if (e < f) r |= 2048;
        if (e >= f) r |= 4096;
        if ((ulong)c < (ulong)d) r |= 8192;
        if ((ulong)c >= (ulong)d) r |= 16384;
        if (a < b && c > d || e == f) r |= 32768;
        if (!(a < b) ^ (c == d)) r |= 65536;
        r += a < b ? 1 << 20 : 2 << 20;
        return r;
    }

    static int Main()
    {
        Check.Section("switch");
        foreach (int k in keys) {
            Check.R(Dense(k));
            Check.R(Negative(k));
            Check.R(Sparse(k));
            Check.R(Long(k));
            Check.R(Long((long)k << 32));
            Check.R(FallThrough(k));
        }
        Check.R(Long(long.MinValue));
        Check.R(Long(4294967296));
        string[] names = { "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "", null, "Alpha" };
        foreach (string s in names)
            Check.R(Strings(s).Length * 100 + Strings(s)[0]);
        Check.Section("loops and goto");
        for (int n = 0; n < 12; n++) {
            Check.R(Goto(n));
            Check.R(Nested(n));
        }
        Check.R(Nested(200));
        Check.Section("conditions");
        long[] ls = { long.MinValue, -1, 0, 1, 4294967296, long.MaxValue };
        int[] small = { int.MinValue, -1, 0, 1, int.MaxValue };
        foreach (int a in small)
            foreach (int b in small)
                foreach (long c in ls)
                    Check.R(Conditions(a, b, c, ls[(a & 3) + 1], (uint)a, (uint)b));
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        -1L, 0L, 1L, 0L, 6L, 10000L,
        -1L, 0L, 2L, 0L, 0L, 10000L,
        -1L, 1L, 0L, 0L, 0L, 10000L,
        -1L, 2L, 0L, 1L, 0L, 10000L,
        10L, 3L, 0L, 2L, 2L, 10000L,
        11L, 4L, 0L, 3L, 5L, 1011L,
        12L, 5L, 0L, 4L, 0L, 1010L,
        13L, 0L, 0L, 0L, 0L, 10100L,
        -1L, 0L, 0L, 0L, 0L, 1000L,
        15L, 0L, 0L, 0L, 0L, 10000L,
        16L, 0L, 0L, 0L, 0L, 10000L,
        17L, 0L, 0L, 0L, 0L, 10000L,
        -1L, 0L, 0L, 0L, 0L, 10000L,
        -1L, 0L, 0L, 0L, 0L, 10000L,
        -1L, 0L, 3L, 0L, 0L, 10000L,
        -1L, 0L, 0L, 0L, 0L, 10000L,
        -1L, 0L, 4L, 0L, 0L, 10000L,
        -1L, 0L, 5L, 0L, 0L, 10000L,
        -1L, 0L, 6L, 0L, 0L, 10000L,
        -1L, 0L, 7L, 0L, 0L, 10000L,
        6L, 5L, 149L, 150L, 151L, 152L,
        153L, 154L, 155L, 163L, 163L, 510L,
        163L, 0L, 0L, 5L, 0L, 16L,
        2L, 55L, 18L, 168L, 72L, 505L,
        198L, 1520L, 449L, 4563L, 945L, 13696L,
        945L, 41101L, 2381L, 123312L, 4563L, 369951L,
        7811L, 1057215L, 2207962L, 2152090L, 2208538L, 2208538L,
        2208538L, 2208538L, 1059043L, 1134243L, 1092387L, 1092387L,
        1092387L, 1092387L, 1061091L, 1136291L, 1094435L, 1094435L,
        1094435L, 1094435L, 1061091L, 1136291L, 1094435L, 1094435L,
        1094435L, 1094435L, 1061091L, 1136291L, 1094435L, 1094435L,
        1094435L, 1094435L, 2183404L, 2183404L, 2175212L, 2175212L,
        2119340L, 2183980L, 2216154L, 2216154L, 2207962L, 2207962L,
        2152090L, 2216730L, 1069283L, 1069283L, 1061091L, 1061091L,
        1136291L, 1102627L, 1069283L, 1069283L, 1061091L, 1061091L,
        1136291L, 1102627L, 1069283L, 1069283L, 1061091L, 1061091L,
        1136291L, 1102627L, 2173164L, 2117292L, 2173740L, 2173740L,
        2173740L, 2173740L, 2173164L, 2117292L, 2173740L, 2173740L,
        2173740L, 2173740L, 2207962L, 2152090L, 2208538L, 2208538L,
        2208538L, 2208538L, 1059043L, 1134243L, 1092387L, 1092387L,
        1092387L, 1092387L, 1059043L, 1134243L, 1092387L, 1092387L,
        1092387L, 1092387L, 2181356L, 2181356L, 2117292L, 2181932L,
        2181932L, 2181932L, 2181356L, 2181356L, 2117292L, 2181932L,
        2181932L, 2181932L, 2183404L, 2183404L, 2119340L, 2183980L,
        2183980L, 2183980L, 2216154L, 2216154L, 2152090L, 2216730L,
        2216730L, 2216730L, 1067235L, 1067235L, 1134243L, 1100579L,
        1100579L, 1100579L, 2181356L, 2181356L, 2173164L, 2173164L,
        2117292L, 2181932L, 2181356L, 2181356L, 2173164L, 2173164L,
        2117292L, 2181932L, 2183404L, 2183404L, 2175212L, 2175212L,
        2119340L, 2183980L, 2183404L, 2183404L, 2175212L, 2175212L,
        2119340L, 2183980L, 2216154L, 2216154L, 2207962L, 2207962L,
        2152090L, 2216730L,
    };
#endif
}
