// Stores to the stack slots of variables that look dead where they are made but are read through
// another path: the next iteration of a loop, an exception handler, a reference to the variable,
// one arm of a branch, the other half of a 64-bit value; and a method of thousands of blocks.
// Each method keeps more values live than there are registers, so that its variables live in
// slots. x87 values are stored to be rounded to their variable's precision: that rounding must
// show in the results. Doubles print as bit patterns; the output is compared with the SDK's.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Explicit)]
struct Overlay
{
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public long L;
}

static class DeadSlotStores
{
    static int sink;

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Thrower(int i)
    {
        if (i == 3)
            throw new InvalidOperationException();
        sink += i;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void AddThrough(ref int x, int v) { x += v; }

    // Each variable is stored at the end of the body and read only at the top of the next pass.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int BackEdge(int n)
    {
        int a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7;
        for (int i = 0; i < n; i++) {
            int t = a + b * c - d + (e ^ f) + g;
            a = b; b = c; c = d; d = e; e = f; f = g;
            g = t & 0xFFFF;
        }
        return a * 7 + b * 11 + c * 13 + d * 17 + e * 19 + f * 23 + g;
    }

    // A value overwritten on every path before it is read: its first stores are really dead, and
    // the survivors still reach the end.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Overwritten(int[] v)
    {
        int x = 0, y = 0, z = 0, w = 0, u = 0;
        for (int i = 0; i < v.Length; i++) {
            x = v[i] * 3;
            y = x + i;
            x = y - 1;
            z += x;
            w ^= y;
            u = z + w + x;
        }
        return x + y * 3 + z * 5 + w * 7 + u;
    }

    // Stored before a call that may throw, read only by the handler.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ReadInHandler(int n)
    {
        int last = -1, p = 0, q = 1, r = 2, s = 3;
        try {
            for (int i = 0; i < n; i++) {
                last = i * 10 + p;
                p = q + r; q = r + s; r = s + p; s = p ^ q;
                Thrower(i);
                last = -2;
            }
        } catch (InvalidOperationException) {
            return last + p + q + r + s;
        }
        return last;
    }

    // Stored, then read and written through a reference.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ThroughReference(int n)
    {
        int total = 0, a = 1, b = 2, c = 3, d = 4;
        for (int i = 0; i < n; i++) {
            total = a + b;
            AddThrough(ref total, c * d);
            a = b + total; b = c; c = d; d = total & 255;
        }
        return total + a + b + c + d;
    }

    // Stored on every pass, read only on the passes that take one arm.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int OneArm(int[] v)
    {
        int saved = 0, acc = 0, k = 0, m = 0, h = 17;
        for (int i = 0; i < v.Length; i++) {
            saved = v[i] + h;
            h = h * 31 + k;
            if ((v[i] & 3) == 0) {
                acc += saved;
                k++;
            } else {
                m ^= h;
            }
        }
        return acc * 3 + k + m + h;
    }

    // 64-bit variables: each half has a store of its own.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static long Longs(int n)
    {
        long a = 1, b = 0x100000001L, c = -5, d = 7;
        for (int i = 0; i < n; i++) {
            long t = a * 3 + (b >> 3) - c;
            a = b; b = c ^ t; c = d + i; d = t;
        }
        return a + b * 3 + c * 5 + d * 7;
    }

    // Small integers: partial-word stores.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Narrow(int n)
    {
        byte b = 250;
        short s = -3;
        bool flip = false;
        char ch = 'a';
        int total = 0;
        for (int i = 0; i < n; i++) {
            b = (byte) (b + 3);
            s = (short) (s * 5 + b);
            flip = !flip;
            if (flip)
                ch = (char) (ch + 1);
            total += b + s + ch + (flip ? 1 : 0);
        }
        return total + b + s + ch;
    }

    // Floating-point variables: a product stored to a float is rounded to single precision, and
    // accumulators carried around the loop keep every pass's value.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Floats(double[] v)
    {
        double sum = 0, prev = 0.1, sq = 0;
        float narrow = 0;
        for (int i = 0; i < v.Length; i++) {
            narrow = (float) (v[i] * prev);
            double t = narrow;
            sum += t * 1.0000001;
            sq += v[i] * v[i] / 3.0;
            prev = v[i] + sum * 1e-3;
        }
        return sum + sq + narrow + prev;
    }

    // A float variable stored and read back in the same block: the read sees the rounded value.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static double Rounded(double a, double b, int n)
    {
        double total = 0;
        for (int i = 0; i < n; i++) {
            float f = (float) (a / (b + i));
            double g = a / (b + i);
            total += (g - f) * 1e8;
        }
        return total;
    }

    // A long run of checked reference stores: thousands of blocks, each with temporaries of its
    // own, which the liveness of the slots must settle in a few sweeps, not one per block.
    static readonly string[] Table = {
        "0", "63z", "c7y", "ibx", "ofw", "ujv", "o1", "6s0", "cvz", "izy", "p3x", "v7w", "1c2",
        "7g1", "dk0", "jnz", "pry", "vvx", "203", "842", "e81", "kc0", "qfz", "wjy", "2o4", "8s3",
        "ew2", "l01", "r40", "x7z", "3c5", "9g4", "fk3", "lo2", "rs1", "xw0", "406", "a45", "g84",
        "mc3", "sg2", "yk1", "4o7", "as6", "gw5", "n04", "t43", "z82", "5c8", "bg7", "hk6", "no5",
        "ts4", "zw3", "609", "c48", "i87", "oc6", "ug5", "kb", "6oa", "cs9", "iw8", "p07", "v46",
        "18c", "7cb", "dga", "jk9", "po8", "vs7", "1wd", "80c", "e4b", "k8a", "qc9", "wg8", "2ke",
        "8od", "esc", "kwb", "r0a", "x49", "38f", "9ce", "fgd", "lkc", "rob", "xsa", "3wg", "a0f",
        "g4e", "m8d", "scc", "ygb", "4kh", "aog", "gsf", "mwe", "t0d", "z4c", "58i", "bch", "hgg",
        "nkf", "toe", "zsd", "5wj", "c0i", "i4h", "o8g", "ucf", "gl", "6kk", "coj", "isi", "owh",
        "v0g", "14m", "78l", "dck", "jgj", "pki", "voh", "1sn", "7wm", "e0l", "k4k", "q8j", "wci",
        "2go", "8kn", "eom", "ksl", "qwk", "x0j", "34p", "98o", "fcn", "lgm", "rkl", "xok", "3sq",
        "9wp", "g0o", "m4n", "s8m", "ycl", "4gr", "akq", "gop", "mso", "swn", "z0m", "54s", "b8r",
        "hcq", "ngp", "tko", "zon", "5st", "bws", "i0r", "o4q", "u8p", "cv", "6gu", "ckt", "ios",
        "osr", "uwq", "10w", "74v", "d8u", "jct", "pgs", "vkr", "1ox", "7sw", "dwv", "k0u", "q4t",
        "w8s", "2cy", "8gx", "ekw", "kov", "qsu", "wwt", "30z", "94y", "f8x", "lcw", "rgv", "xku",
        "3p0", "9sz", "fwy", "m0x", "s4w", "y8v", "4d1", "ah0", "gkz", "moy", "ssx", "yww", "512",
        "b51", "h90", "ncz", "tgy", "zkx", "5p3", "bt2", "hx1", "o10", "u4z", "95", "6d4", "ch3",
        "il2", "op1", "ut0", "x6", "715", "d54", "j93", "pd2", "vh1", "1l7", "7p6", "dt5", "jx4",
        "q13", "w52", "298", "8d7", "eh6", "kl5", "qp4", "wt3", "2x9", "918", "f57", "l96", "rd5",
        "xh4", "3la", "9p9", "ft8", "lx7", "s16", "y55", "49b", "ada", "gh9", "ml8", "sp7", "yt6",
        "4xc", "b1b", "h5a", "n99", "td8", "zh7", "5ld", "bpc", "htb", "nxa", "u19", "5f", "69e",
        "cdd", "ihc", "olb", "upa", "tg", "6xf", "d1e", "j5d", "p9c", "vdb", "1hh", "7lg", "dpf",
        "jte", "pxd", "w1c", "25i", "89h", "edg", "khf", "qle", "wpd", "2tj", "8xi", "f1h", "l5g",
        "r9f", "xde", "3hk", "9lj", "fpi", "lth", "rxg", "y1f", "45l", "a9k", "gdj", "mhi", "slh",
        "ypg", "4tm", "axl", "h1k", "n5j", "t9i", "zdh", "5hn", "blm", "hpl", "ntk", "txj", "1p",
        "65o", "c9n", "idm", "ohl", "ulk", "pq", "6tp", "cxo", "j1n", "p5m", "v9l", "1dr", "7hq",
        "dlp", "jpo", "ptn", "vxm", "21s", "85r", "e9q", "kdp", "qho", "wln", "2pt", "8ts", "exr",
        "l1q", "r5p", "x9o", "3du", "9ht", "fls", "lpr", "rtq", "xxp", "41v", "a5u", "g9t", "mds",
        "shr", "ylq", "4pw", "atv", "gxu", "n1t", "t5s", "z9r", "5dx", "bhw", "hlv", "npu", "ttt",
        "zxs", "61y", "c5x", "i9w", "odv", "uhu", "m0", "6pz", "cty", "ixx", "p1w", "v5v", "1a1",
        "7e0", "dhz", "jly", "ppx", "vtw", "1y2", "821", "e60", "k9z", "qdy", "whx", "2m3", "8q2",
        "eu1", "ky0", "r1z", "x5y", "3a4", "9e3", "fi2", "lm1", "rq0", "xtz", "3y5", "a24", "g63",
        "ma2", "se1", "yi0", "4m6", "aq5", "gu4", "my3", "t22", "z61", "5a7", "be6", "hi5", "nm4",
        "tq3", "zu2", "5y8", "c27", "i66", "oa5", "ue4", "ia", "6m9", "cq8", "iu7", "oy6", "v25",
        "16b", "7aa", "de9", "ji8", "pm7", "vq6", "1uc", "7yb", "e2a", "k69", "qa8", "we7", "2id",
        "8mc", "eqb", "kua", "qy9", "x28", "36e", "9ad", "fec", "lib", "rma", "xq9", "3uf", "9ye",
        "g2d", "m6c", "sab", "yea", "4ig", "amf", "gqe", "mud", "syc", "z2b", "56h", "bag", "hef",
        "nie", "tmd", "zqc", "5ui", "byh", "i2g", "o6f", "uae", "ek", "6ij", "cmi", "iqh", "oug",
        "uyf", "12l", "76k", "daj", "jei", "pih", "vmg", "1qm", "7ul", "dyk", "k2j", "q6i", "wah",
        "2en", "8im", "eml", "kqk", "quj", "wyi", "32o", "96n", "fam", "lel", "rik", "xmj", "3qp",
        "9uo", "fyn", "m2m", "s6l", "yak", "4eq", "aip", "gmo", "mqn", "sum", "yyl", "52r", "b6q",
        "hap", "neo", "tin", "zmm", "5qs", "bur", "hyq", "o2p", "u6o", "au", "6et", "cis", "imr",
        "oqq", "uup", "yv", "72u", "d6t", "jas", "per", "viq", "1mw", "7qv", "duu", "jyt", "q2s",
        "w6r", "2ax", "8ew", "eiv", "kmu", "qqt", "wus", "2yy", "92x", "f6w", "lav", "reu", "xit",
        "3mz", "9qy", "fux", "lyw", "s2v", "y6u", "4b0", "aez", "giy", "mmx", "sqw", "yuv", "4z1",
        "b30", "h6z", "nay", "tex", "ziw", "5n2", "br1", "hv0", "nyz", "u2y", "74", "6b3", "cf2",
        "ij1", "on0", "uqz", "v5", "6z4", "d33", "j72", "pb1", "vf0", "1j6", "7n5", "dr4", "jv3",
        "pz2", "w31", "277", "8b6", "ef5", "kj4", "qn3", "wr2", "2v8", "8z7", "f36", "l75", "rb4",
        "xf3", "3j9", "9n8", "fr7", "lv6", "rz5", "y34", "47a", "ab9", "gf8", "mj7", "sn6", "yr5",
        "4vb", "aza", "h39", "n78", "tb7", "zf6", "5jc", "bnb", "hra", "nv9", "tz8", "3e", "67d",
        "cbc", "ifb", "oja", "un9", "rf", "6ve", "czd", "j3c", "p7b", "vba", "1fg", "7jf", "dne",
        "jrd", "pvc", "vzb", "23h", "87g", "ebf", "kfe", "qjd", "wnc", "2ri", "8vh", "ezg", "l3f",
        "r7e", "xbd", "3fj", "9ji", "fnh", "lrg", "rvf", "xze", "43k", "a7j", "gbi", "mfh", "sjg",
        "ynf", "4rl", "avk", "gzj", "n3i", "t7h", "zbg", "5fm", "bjl", "hnk", "nrj", "tvi", "zzh",
        "63n", "c7m", "ibl", "ofk", "ujj", "np", "6ro", "cvn", "izm", "p3l", "v7k", "1bq", "7fp",
        "djo", "jnn", "prm", "vvl", "1zr", "83q", "e7p", "kbo", "qfn", "wjm", "2ns", "8rr", "evq",
        "kzp", "r3o", "x7n", "3bt", "9fs", "fjr", "lnq", "rrp", "xvo", "3zu", "a3t", "g7s", "mbr",
        "sfq", "yjp", "4nv", "aru", "gvt", "mzs", "t3r", "z7q", "5bw", "bfv", "hju", "nnt", "trs",
        "zvr", "5zx", "c3w", "i7v", "obu", "uft", "jz", "6ny", "crx", "ivw", "ozv", "v3u", "180",
        "7bz", "dfy", "jjx", "pnw", "vrv", "1w1", "800", "e3z", "k7y", "qbx", "wfw", "2k2", "8o1",
        "es0", "kvz", "qzy", "x3x", "383", "9c2", "fg1", "lk0", "rnz", "xry", "3w4", "a03", "g42",
        "m81", "sc0", "yfz", "4k5", "ao4", "gs3", "mw2", "t01", "z40", "586", "bc5", "hg4", "nk3",
        "to2", "zs1", "5w7", "c06", "i45", "o84", "uc3", "g9", "6k8", "co7", "is6", "ow5", "v04",
        "14a", "789", "dc8", "jg7", "pk6", "vo5", "1sb", "7wa", "e09", "k48", "q87", "wc6", "2gc",
        "8kb", "eoa", "ks9", "qw8", "x07", "34d", "98c", "fcb", "lga", "rk9", "xo8", "3se", "9wd",
        "g0c", "m4b", "s8a", "yc9", "4gf", "ake", "god", "msc", "swb", "z0a", "54g", "b8f", "hce",
        "ngd", "tkc", "zob", "5sh", "bwg", "i0f", "o4e", "u8d", "cj", "6gi", "ckh", "iog", "osf",
        "uwe", "10k", "74j", "d8i", "jch", "pgg", "vkf", "1ol", "7sk", "dwj", "k0i", "q4h", "w8g",
        "2cm", "8gl", "ekk", "koj", "qsi", "wwh", "30n", "94m", "f8l", "lck", "rgj", "xki", "3oo",
        "9sn", "fwm", "m0l"
    };

    static long TableSum()
    {
        long h = Table.Length;
        foreach (string s in Table)
            h = h * 31 + s.Length * 7 + s[0];
        return h;
    }

    static void Print(string name, long value)
    {
        Console.WriteLine(name + " " + value.ToString());
    }

    static void PrintDouble(string name, double value)
    {
        Overlay o = new Overlay();
        o.D = value;
        Console.WriteLine(name + " " + o.L.ToString("X16"));
    }

    static int Main()
    {
        int[] ints = new int[40];
        double[] doubles = new double[40];
        for (int i = 0; i < ints.Length; i++) {
            ints[i] = (i * 37 + 11) % 23 - 7;
            doubles[i] = (i * 1.37 + 0.11) / (i + 3);
        }
        foreach (int n in new[] { 0, 1, 2, 7, 50 }) {
            Print("back-edge " + n.ToString(), BackEdge(n));
            Print("handler " + n.ToString(), ReadInHandler(n));
            Print("reference " + n.ToString(), ThroughReference(n));
            Print("longs " + n.ToString(), Longs(n));
            Print("narrow " + n.ToString(), Narrow(n));
            PrintDouble("rounded " + n.ToString(), Rounded(1.0, 3.0, n));
        }
        Print("overwritten", Overwritten(ints));
        Print("overwritten-empty", Overwritten(new int[0]));
        Print("one-arm", OneArm(ints));
        Print("table", TableSum());
        PrintDouble("floats", Floats(doubles));
        PrintDouble("floats-empty", Floats(new double[0]));
        return 0;
    }
}
