// Value types of sizes 1 to 40: built, passed and returned by value, passed by reference,
// through generic methods and generic classes instantiated over them, in arrays, as fields of
// classes and boxed. Each structure checks its own fields, so a lost or shifted byte shows.
using System;
struct S1
{
    public byte F0;

    public static S1 Make(int seed)
    {
        S1 s = new S1();
        s.F0 = (byte)(seed * 3 + 1);
        return s;
    }

    public long Sum() { return (long)(F0 * 1); }
}
struct S2
{
    public short F0;

    public static S2 Make(int seed)
    {
        S2 s = new S2();
        s.F0 = (short)(seed * 3 + 1);
        return s;
    }

    public long Sum() { return (long)(F0 * 1); }
}
struct S3
{
    public byte F0;
    public byte F1;
    public byte F2;

    public static S3 Make(int seed)
    {
        S3 s = new S3();
        s.F0 = (byte)(seed * 3 + 1);
        s.F1 = (byte)(seed * 4 + 12);
        s.F2 = (byte)(seed * 5 + 23);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2) + (long)(F2 * 3); }
}
struct S4
{
    public int F0;

    public static S4 Make(int seed)
    {
        S4 s = new S4();
        s.F0 = (int)(seed * 3 + 1);
        return s;
    }

    public long Sum() { return (long)(F0 * 1); }
}
struct S5
{
    public int F0;
    public byte F1;

    public static S5 Make(int seed)
    {
        S5 s = new S5();
        s.F0 = (int)(seed * 3 + 1);
        s.F1 = (byte)(seed * 4 + 12);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2); }
}
struct S6
{
    public short F0;
    public short F1;
    public short F2;

    public static S6 Make(int seed)
    {
        S6 s = new S6();
        s.F0 = (short)(seed * 3 + 1);
        s.F1 = (short)(seed * 4 + 12);
        s.F2 = (short)(seed * 5 + 23);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2) + (long)(F2 * 3); }
}
struct S7
{
    public byte F0;
    public byte F1;
    public byte F2;
    public byte F3;
    public byte F4;
    public byte F5;
    public byte F6;

    public static S7 Make(int seed)
    {
        S7 s = new S7();
        s.F0 = (byte)(seed * 3 + 1);
        s.F1 = (byte)(seed * 4 + 12);
        s.F2 = (byte)(seed * 5 + 23);
        s.F3 = (byte)(seed * 6 + 34);
        s.F4 = (byte)(seed * 7 + 45);
        s.F5 = (byte)(seed * 8 + 56);
        s.F6 = (byte)(seed * 9 + 67);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2) + (long)(F2 * 3) + (long)(F3 * 4) + (long)(F4 * 5) + (long)(F5 * 6) + (long)(F6 * 7); }
}
struct S8
{
    public long F0;

    public static S8 Make(int seed)
    {
        S8 s = new S8();
        s.F0 = (long)(seed * 3 + 1);
        return s;
    }

    public long Sum() { return (long)(F0 * 1); }
}
struct S8F
{
    public float F0;
    public float F1;

    public static S8F Make(int seed)
    {
        S8F s = new S8F();
        s.F0 = (float)(seed * 3 + 1);
        s.F1 = (float)(seed * 4 + 12);
        return s;
    }

    public long Sum() { return (long)(F0 * 1.0) + (long)(F1 * 2.0); }
}
struct SD
{
    public double F0;

    public static SD Make(int seed)
    {
        SD s = new SD();
        s.F0 = (double)(seed * 3 + 1);
        return s;
    }

    public long Sum() { return (long)(F0 * 1.0); }
}
struct S12
{
    public int F0;
    public int F1;
    public int F2;

    public static S12 Make(int seed)
    {
        S12 s = new S12();
        s.F0 = (int)(seed * 3 + 1);
        s.F1 = (int)(seed * 4 + 12);
        s.F2 = (int)(seed * 5 + 23);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2) + (long)(F2 * 3); }
}
struct S16
{
    public double F0;
    public long F1;

    public static S16 Make(int seed)
    {
        S16 s = new S16();
        s.F0 = (double)(seed * 3 + 1);
        s.F1 = (long)(seed * 4 + 12);
        return s;
    }

    public long Sum() { return (long)(F0 * 1.0) + (long)(F1 * 2); }
}
struct S20
{
    public int F0;
    public int F1;
    public int F2;
    public int F3;
    public int F4;

    public static S20 Make(int seed)
    {
        S20 s = new S20();
        s.F0 = (int)(seed * 3 + 1);
        s.F1 = (int)(seed * 4 + 12);
        s.F2 = (int)(seed * 5 + 23);
        s.F3 = (int)(seed * 6 + 34);
        s.F4 = (int)(seed * 7 + 45);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2) + (long)(F2 * 3) + (long)(F3 * 4) + (long)(F4 * 5); }
}
struct S24
{
    public long F0;
    public double F1;
    public long F2;

    public static S24 Make(int seed)
    {
        S24 s = new S24();
        s.F0 = (long)(seed * 3 + 1);
        s.F1 = (double)(seed * 4 + 12);
        s.F2 = (long)(seed * 5 + 23);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2.0) + (long)(F2 * 3); }
}
struct S33
{
    public long F0;
    public long F1;
    public long F2;
    public long F3;
    public byte F4;

    public static S33 Make(int seed)
    {
        S33 s = new S33();
        s.F0 = (long)(seed * 3 + 1);
        s.F1 = (long)(seed * 4 + 12);
        s.F2 = (long)(seed * 5 + 23);
        s.F3 = (long)(seed * 6 + 34);
        s.F4 = (byte)(seed * 7 + 45);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2) + (long)(F2 * 3) + (long)(F3 * 4) + (long)(F4 * 5); }
}
struct S40
{
    public long F0;
    public long F1;
    public long F2;
    public long F3;
    public long F4;

    public static S40 Make(int seed)
    {
        S40 s = new S40();
        s.F0 = (long)(seed * 3 + 1);
        s.F1 = (long)(seed * 4 + 12);
        s.F2 = (long)(seed * 5 + 23);
        s.F3 = (long)(seed * 6 + 34);
        s.F4 = (long)(seed * 7 + 45);
        return s;
    }

    public long Sum() { return (long)(F0 * 1) + (long)(F1 * 2) + (long)(F2 * 3) + (long)(F3 * 4) + (long)(F4 * 5); }
}
class Holder<T>
{
    public T Value;
    public T[] Many = new T[3];
    public Holder(T v) { Value = v; Many[1] = v; }
    public T Get() { return Value; }
}

static class ValueTypes
{
    static T Id<T>(T x) { return x; }
    static void Swap<T>(ref T a, ref T b) { T t = a; a = b; b = t; }
    static T Pick<T>(bool first, T a, T b) { return first ? a : b; }

    static S1 PassS1(S1 a, int k, S1 b, ref S1 c)
    {
        S1 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS1()
    {
        Check.Section("S1");
        S1 a = S1.Make(1), b = S1.Make(-7), c = new S1();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S1 r = PassS1(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS1(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S1[] arr = new S1[4];
        arr[2] = S1.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S1> h = new Holder<S1>(S1.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S1.Make(5);
        S1 un = (S1)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S1);
    }

    static S2 PassS2(S2 a, int k, S2 b, ref S2 c)
    {
        S2 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS2()
    {
        Check.Section("S2");
        S2 a = S2.Make(1), b = S2.Make(-7), c = new S2();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S2 r = PassS2(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS2(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S2[] arr = new S2[4];
        arr[2] = S2.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S2> h = new Holder<S2>(S2.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S2.Make(5);
        S2 un = (S2)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S2);
    }

    static S3 PassS3(S3 a, int k, S3 b, ref S3 c)
    {
        S3 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS3()
    {
        Check.Section("S3");
        S3 a = S3.Make(1), b = S3.Make(-7), c = new S3();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S3 r = PassS3(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS3(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S3[] arr = new S3[4];
        arr[2] = S3.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S3> h = new Holder<S3>(S3.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S3.Make(5);
        S3 un = (S3)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S3);
    }

    static S4 PassS4(S4 a, int k, S4 b, ref S4 c)
    {
        S4 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS4()
    {
        Check.Section("S4");
        S4 a = S4.Make(1), b = S4.Make(-7), c = new S4();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S4 r = PassS4(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS4(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S4[] arr = new S4[4];
        arr[2] = S4.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S4> h = new Holder<S4>(S4.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S4.Make(5);
        S4 un = (S4)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S4);
    }

    static S5 PassS5(S5 a, int k, S5 b, ref S5 c)
    {
        S5 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS5()
    {
        Check.Section("S5");
        S5 a = S5.Make(1), b = S5.Make(-7), c = new S5();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S5 r = PassS5(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS5(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S5[] arr = new S5[4];
        arr[2] = S5.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S5> h = new Holder<S5>(S5.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S5.Make(5);
        S5 un = (S5)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S5);
    }

    static S6 PassS6(S6 a, int k, S6 b, ref S6 c)
    {
        S6 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS6()
    {
        Check.Section("S6");
        S6 a = S6.Make(1), b = S6.Make(-7), c = new S6();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S6 r = PassS6(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS6(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S6[] arr = new S6[4];
        arr[2] = S6.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S6> h = new Holder<S6>(S6.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S6.Make(5);
        S6 un = (S6)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S6);
    }

    static S7 PassS7(S7 a, int k, S7 b, ref S7 c)
    {
        S7 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS7()
    {
        Check.Section("S7");
        S7 a = S7.Make(1), b = S7.Make(-7), c = new S7();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S7 r = PassS7(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS7(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S7[] arr = new S7[4];
        arr[2] = S7.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S7> h = new Holder<S7>(S7.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S7.Make(5);
        S7 un = (S7)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S7);
    }

    static S8 PassS8(S8 a, int k, S8 b, ref S8 c)
    {
        S8 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS8()
    {
        Check.Section("S8");
        S8 a = S8.Make(1), b = S8.Make(-7), c = new S8();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S8 r = PassS8(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS8(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S8[] arr = new S8[4];
        arr[2] = S8.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S8> h = new Holder<S8>(S8.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S8.Make(5);
        S8 un = (S8)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S8);
    }

    static S8F PassS8F(S8F a, int k, S8F b, ref S8F c)
    {
        S8F r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS8F()
    {
        Check.Section("S8F");
        S8F a = S8F.Make(1), b = S8F.Make(-7), c = new S8F();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S8F r = PassS8F(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS8F(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S8F[] arr = new S8F[4];
        arr[2] = S8F.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S8F> h = new Holder<S8F>(S8F.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S8F.Make(5);
        S8F un = (S8F)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S8F);
    }

    static SD PassSD(SD a, int k, SD b, ref SD c)
    {
        SD r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestSD()
    {
        Check.Section("SD");
        SD a = SD.Make(1), b = SD.Make(-7), c = new SD();
        Check.R(a.Sum());
        Check.R(b.Sum());
        SD r = PassSD(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassSD(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        SD[] arr = new SD[4];
        arr[2] = SD.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<SD> h = new Holder<SD>(SD.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = SD.Make(5);
        SD un = (SD)boxed;
        Check.R(un.Sum());
        Check.R(boxed is SD);
    }

    static S12 PassS12(S12 a, int k, S12 b, ref S12 c)
    {
        S12 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS12()
    {
        Check.Section("S12");
        S12 a = S12.Make(1), b = S12.Make(-7), c = new S12();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S12 r = PassS12(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS12(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S12[] arr = new S12[4];
        arr[2] = S12.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S12> h = new Holder<S12>(S12.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S12.Make(5);
        S12 un = (S12)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S12);
    }

    static S16 PassS16(S16 a, int k, S16 b, ref S16 c)
    {
        S16 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS16()
    {
        Check.Section("S16");
        S16 a = S16.Make(1), b = S16.Make(-7), c = new S16();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S16 r = PassS16(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS16(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S16[] arr = new S16[4];
        arr[2] = S16.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S16> h = new Holder<S16>(S16.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S16.Make(5);
        S16 un = (S16)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S16);
    }

    static S20 PassS20(S20 a, int k, S20 b, ref S20 c)
    {
        S20 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS20()
    {
        Check.Section("S20");
        S20 a = S20.Make(1), b = S20.Make(-7), c = new S20();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S20 r = PassS20(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS20(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S20[] arr = new S20[4];
        arr[2] = S20.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S20> h = new Holder<S20>(S20.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S20.Make(5);
        S20 un = (S20)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S20);
    }

    static S24 PassS24(S24 a, int k, S24 b, ref S24 c)
    {
        S24 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS24()
    {
        Check.Section("S24");
        S24 a = S24.Make(1), b = S24.Make(-7), c = new S24();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S24 r = PassS24(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS24(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S24[] arr = new S24[4];
        arr[2] = S24.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S24> h = new Holder<S24>(S24.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S24.Make(5);
        S24 un = (S24)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S24);
    }

    static S33 PassS33(S33 a, int k, S33 b, ref S33 c)
    {
        S33 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS33()
    {
        Check.Section("S33");
        S33 a = S33.Make(1), b = S33.Make(-7), c = new S33();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S33 r = PassS33(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS33(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S33[] arr = new S33[4];
        arr[2] = S33.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S33> h = new Holder<S33>(S33.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S33.Make(5);
        S33 un = (S33)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S33);
    }

    static S40 PassS40(S40 a, int k, S40 b, ref S40 c)
    {
        S40 r = k > 0 ? a : b;
        c = a;
        a.F0 = 0;
        return r;
    }

    static void TestS40()
    {
        Check.Section("S40");
        S40 a = S40.Make(1), b = S40.Make(-7), c = new S40();
        Check.R(a.Sum());
        Check.R(b.Sum());
        S40 r = PassS40(a, 1, b, ref c);
        Check.R(r.Sum());
        Check.R(c.Sum());
        Check.R(a.Sum());
        Check.R(PassS40(a, 0, b, ref c).Sum());
        Check.R(Id(b).Sum());
        Swap(ref a, ref b);
        Check.R(a.Sum() * 3 + b.Sum());
        Check.R(Pick(false, a, b).Sum());
        S40[] arr = new S40[4];
        arr[2] = S40.Make(9);
        arr[3] = arr[2];
        arr[3].F0 = arr[1].F0;
        Check.R(arr[2].Sum() * 5 + arr[3].Sum());
        Holder<S40> h = new Holder<S40>(S40.Make(4));
        Check.R(h.Get().Sum() + h.Many[1].Sum() * 7 + h.Many[0].Sum());
        object boxed = S40.Make(5);
        S40 un = (S40)boxed;
        Check.R(un.Sum());
        Check.R(boxed is S40);
    }

    static int Main()
    {
        TestS1();
        TestS2();
        TestS3();
        TestS4();
        TestS5();
        TestS6();
        TestS7();
        TestS8();
        TestS8F();
        TestSD();
        TestS12();
        TestS16();
        TestS20();
        TestS24();
        TestS33();
        TestS40();
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        4L, 236L, 4L, 4L, 4L, 236L,
        236L, 712L, 4L, 140L, 104L, 16L,
        1L, 4L, -20L, 4L, 4L, 4L,
        -20L, -20L, -56L, 4L, 140L, 104L,
        16L, 1L, 120L, 1448L, 120L, 120L,
        120L, 1448L, 1448L, 4464L, 120L, 1940L,
        1584L, 224L, 1L, 4L, -20L, 4L,
        4L, 4L, -20L, -20L, -56L, 4L,
        140L, 104L, 16L, 1L, 36L, 460L,
        36L, 36L, 36L, 460L, 460L, 1416L,
        36L, 716L, 552L, 80L, 1L, 120L,
        -88L, 120L, 120L, 120L, -88L, -88L,
        -144L, 120L, 1940L, 1584L, 224L, 1L,
        1456L, 3728L, 1456L, 1456L, 1456L, 3728L,
        3728L, 12640L, 1456L, 18116L, 16352L, 2240L,
        1L, 4L, -20L, 4L, 4L, 4L,
        -20L, -20L, -56L, 4L, 140L, 104L,
        16L, 1L, 36L, -52L, 36L, 36L,
        36L, -52L, -52L, -120L, 36L, 716L,
        552L, 80L, 1L, 4L, -20L, 4L,
        4L, 4L, -20L, -20L, -56L, 4L,
        140L, 104L, 16L, 1L, 120L, -88L,
        120L, 120L, 120L, -88L, -88L, -144L,
        120L, 1940L, 1584L, 224L, 1L, 36L,
        -52L, 36L, 36L, 36L, -52L, -52L,
        -120L, 36L, 716L, 552L, 80L, 1L,
        540L, -140L, 540L, 540L, 540L, -140L,
        -140L, 120L, 540L, 7292L, 6360L, 880L,
        1L, 120L, -88L, 120L, 120L, 120L,
        -88L, -88L, -144L, 120L, 1940L, 1584L,
        224L, 1L, 540L, 1140L, 540L, 540L,
        540L, 1140L, 1140L, 3960L, 540L, 7292L,
        6360L, 880L, 1L, 540L, -140L, 540L,
        540L, 540L, -140L, -140L, 120L, 540L,
        7292L, 6360L, 880L, 1L,
    };
#endif
}
