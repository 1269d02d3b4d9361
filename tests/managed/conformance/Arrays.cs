// Arrays: vectors of every element type (stores narrow, loads widen), jagged arrays, covariant
// stores and their ArrayTypeMismatchException, index and size failures, and array lengths.
using System;

class Animal { public int Legs = 4; }
class Dog : Animal { }
class Cat : Animal { }

static class Arrays
{
    static void Vectors()
    {
        Check.Section("element types");
        long[] src = { -1, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000, -0x80000001 };
        sbyte[] i1 = new sbyte[src.Length]; byte[] u1 = new byte[src.Length];
        short[] i2 = new short[src.Length]; ushort[] u2 = new ushort[src.Length]; char[] ch = new char[src.Length];
        int[] i4 = new int[src.Length]; uint[] u4 = new uint[src.Length]; long[] i8 = new long[src.Length];
        ulong[] u8 = new ulong[src.Length]; float[] r4 = new float[src.Length]; double[] r8 = new double[src.Length];
        bool[] bo = new bool[src.Length];
        for (int i = 0; i < src.Length; i++) {
            long v = src[i];
            i1[i] = (sbyte)v; u1[i] = (byte)v; i2[i] = (short)v; u2[i] = (ushort)v; ch[i] = (char)v;
            i4[i] = (int)v; u4[i] = (uint)v; i8[i] = v * 3; u8[i] = (ulong)v; r4[i] = v; r8[i] = v * 0.5;
            bo[i] = (v & 1) != 0;
        }
        for (int i = 0; i < src.Length; i++) {
            Check.R(i1[i]); Check.R(u1[i]); Check.R(i2[i]); Check.R(u2[i]); Check.R(ch[i]); Check.R(i4[i]);
            Check.R(u4[i]); Check.R(i8[i]); Check.R((long)u8[i]); Check.R(r4[i]); Check.R(r8[i]); Check.R(bo[i]);
        }
        // Element addresses: ref locals and compound assignment on elements.
        i4[3] += 5; u1[1]++; i8[2] <<= 3; r8[4] *= -2; ch[5]--;
        Check.R(i4[3]); Check.R(u1[1]); Check.R(i8[2]); Check.R(r8[4]); Check.R(ch[5]);
        Check.R(new int[0].Length);
        Check.R(new string[7].Length);
        Check.R(new double[3][].Length);
    }

    static void Jagged()
    {
        Check.Section("jagged");
        int[][] j = new int[5][];
        for (int i = 0; i < j.Length; i++) {
            j[i] = new int[i + 1];
            for (int k = 0; k <= i; k++)
                j[i][k] = i * 10 + k;
        }
        long s = 0;
        foreach (int[] row in j)
            foreach (int v in row)
                s = s * 7 + v;
        Check.R(s);
        string[][][] deep = new string[2][][];
        deep[1] = new string[3][];
        deep[1][2] = new string[] { "a", "bc" };
        Check.R(deep[1][2][1].Length);
        Check.R(deep[0] == null);
    }

    static void Covariance()
    {
        Check.Section("covariance");
        Animal[] animals = new Dog[3];
        Check.Try(() => { animals[0] = new Dog(); return 1; });
        Check.Try(() => { animals[1] = new Cat(); return 1; });
        Check.Try(() => { animals[2] = null; return 1; });
        Check.Try(() => { animals[1] = new Animal(); return 1; });
        object[] objs = new string[2];
        Check.Try(() => { objs[0] = "s"; return 1; });
        Check.Try(() => { objs[1] = 5; return 1; });
        Check.Try(() => { objs[1] = new object(); return 1; });
        object[] plain = new object[2];
        Check.Try(() => { plain[0] = 5; plain[1] = "x"; return 2; });
        Check.R(animals is Dog[]);
        Check.R(animals is Cat[]);
        Check.R(objs is string[]);
        Check.R(((object)new int[1]) is object[]);
        Check.R(animals[0].Legs);
    }

    static void Failures()
    {
        Check.Section("bounds and sizes");
        int[] a = new int[4];
        int[] idx = { -1, 0, 3, 4, int.MaxValue, int.MinValue };
        foreach (int i in idx) {
            Check.Try(() => a[i]);
            Check.Try(() => { a[i] = 1; return a[0]; });
        }
        int[] nul = null;
        Check.Try(() => nul[0]);
        Check.Try(() => nul.Length);
        int[] sizes = { 0, 1, -1, int.MinValue };
        foreach (int n in sizes)
            Check.Try(() => new byte[n].Length);
        long big = 1L << 40;
        Check.Try(() => new byte[big].Length);
        long three = 3, minus = -1;
        Check.Try(() => a[three]);
        Check.Try(() => a[minus]);
        string[] strs = new string[2];
        Check.Try(() => strs[1].Length);
    }

    static int Main()
    {
        Vectors();
        Jagged();
        Covariance();
        Failures();
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        -1L, 255L, -1L, 65535L, 65535L, -1L,
        4294967295L, -3L, -1L, -1082130432L, -4620693217682128896L, 1L,
        127L, 127L, 127L, 127L, 127L, 127L,
        127L, 381L, 127L, 1123942400L, 4634133647820062720L, 1L,
        -128L, 128L, 128L, 128L, 128L, 128L,
        128L, 384L, 128L, 1124073472L, 4634204016564240384L, 0L,
        -1L, 255L, 255L, 255L, 255L, 255L,
        255L, 765L, 255L, 1132396544L, 4638672431819522048L, 1L,
        0L, 0L, 256L, 256L, 256L, 256L,
        256L, 768L, 256L, 1132462080L, 4638707616191610880L, 0L,
        -1L, 255L, 32767L, 32767L, 32767L, 32767L,
        32767L, 98301L, 32767L, 1191181824L, 4670232538705297408L, 1L,
        0L, 0L, -32768L, 32768L, 32768L, 32768L,
        32768L, 98304L, 32768L, 1191182336L, 4670232813583204352L, 0L,
        -1L, 255L, -1L, 65535L, 65535L, 65535L,
        65535L, 196605L, 65535L, 1199570688L, 4674736275771621376L, 1L,
        0L, 0L, 0L, 0L, 0L, 65536L,
        65536L, 196608L, 65536L, 1199570944L, 4674736413210574848L, 0L,
        -1L, 255L, -1L, 65535L, 65535L, 2147483647L,
        2147483647L, 6442450941L, 2147483647L, 1325400064L, 4742290407616937984L, 1L,
        0L, 0L, 0L, 0L, 0L, -2147483648L,
        2147483648L, 6442450944L, 2147483648L, 1325400064L, 4742290407621132288L, 0L,
        -1L, 255L, -1L, 65535L, 65535L, 2147483647L,
        2147483647L, -6442450947L, -2147483649L, -822083584L, -4481081629231546368L, 1L,
        260L, 128L, 3072L, -4580160821035794432L, 32766L, 0L,
        7L, 3L, 1167713463492L, 2L, 1L, 1L,
        -1000006L, 1L, -1000006L, 1L, -1000006L, -1000006L,
        2L, 1L, 0L, 1L, 0L, 4L,
        -1000004L, -1000004L, 0L, 1L, 0L, 1L,
        -1000004L, -1000004L, -1000004L, -1000004L, -1000004L, -1000004L,
        -1000003L, -1000003L, 0L, 1L, -1000001L, -1000001L,
        -1000001L, 1L, -1000004L, -1000003L,
    };
#endif
}
