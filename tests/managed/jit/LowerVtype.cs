// Self-checking: structures of 1 to 40 bytes made of bytes, and a few of mixed fields, passed and
// returned by value, through ref parameters, stored in static and object fields and in arrays,
// copied and zeroed, each checked byte by byte; and the array checks (negative size, indexes -1
// and Length). Main returns 100, or the failed structure's row + 1 (1-18), 90 + the failed mixed case, or
// 80 + the failed array case (the details are printed).
using System;

struct S1 { public byte b0; }
struct S2 { public byte b0; public byte b1; }
struct S3 { public byte b0; public byte b1; public byte b2; }
struct S4 { public byte b0; public byte b1; public byte b2; public byte b3; }
struct S5 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; }
struct S6 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; }
struct S7 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; }
struct S8 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; }
struct S9 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; }
struct S11 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; }
struct S12 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; }
struct S15 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; public byte b12; public byte b13; public byte b14; }
struct S16 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; public byte b12; public byte b13; public byte b14; public byte b15; }
struct S17 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; public byte b12; public byte b13; public byte b14; public byte b15; public byte b16; }
struct S24 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; public byte b12; public byte b13; public byte b14; public byte b15; public byte b16; public byte b17; public byte b18; public byte b19; public byte b20; public byte b21; public byte b22; public byte b23; }
struct S31 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; public byte b12; public byte b13; public byte b14; public byte b15; public byte b16; public byte b17; public byte b18; public byte b19; public byte b20; public byte b21; public byte b22; public byte b23; public byte b24; public byte b25; public byte b26; public byte b27; public byte b28; public byte b29; public byte b30; }
struct S32 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; public byte b12; public byte b13; public byte b14; public byte b15; public byte b16; public byte b17; public byte b18; public byte b19; public byte b20; public byte b21; public byte b22; public byte b23; public byte b24; public byte b25; public byte b26; public byte b27; public byte b28; public byte b29; public byte b30; public byte b31; }
struct S40 { public byte b0; public byte b1; public byte b2; public byte b3; public byte b4; public byte b5; public byte b6; public byte b7; public byte b8; public byte b9; public byte b10; public byte b11; public byte b12; public byte b13; public byte b14; public byte b15; public byte b16; public byte b17; public byte b18; public byte b19; public byte b20; public byte b21; public byte b22; public byte b23; public byte b24; public byte b25; public byte b26; public byte b27; public byte b28; public byte b29; public byte b30; public byte b31; public byte b32; public byte b33; public byte b34; public byte b35; public byte b36; public byte b37; public byte b38; public byte b39; }
struct Mixed16 { public long l; public int i; public short s; public byte b; public byte c; }
struct Mixed24 { public double d; public byte b; public long l; }
struct Mixed12 { public float f; public int i; public byte b; }
class Holder
{
    public S1 f1;
    public S2 f2;
    public S3 f3;
    public S4 f4;
    public S5 f5;
    public S6 f6;
    public S7 f7;
    public S8 f8;
    public S9 f9;
    public S11 f11;
    public S12 f12;
    public S15 f15;
    public S16 f16;
    public S17 f17;
    public S24 f24;
    public S31 f31;
    public S32 f32;
    public S40 f40;
}

static class LowerVtype
{
    static Holder holder = new Holder();
    static int failed;

    static S1 sf1;
    static S1 Make1(int seed)
    {
        S1 s;
        s.b0 = (byte)(seed + 0);
        return s;
    }
    static bool Check1(S1 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0));
    }
    static bool Zero1(S1 s) { return !(s.b0 != 0); }
    static void Fill1(ref S1 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
    }
    static S1 Through1(int a, S1 s, long b, S1 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check1(t, 9))
            return new S1();
        return s;
    }
    static int Test1()
    {
        S1 s = Make1(1);
        if (!Check1(s, 1)) return 1;
        sf1 = s;
        if (!Check1(sf1, 1)) return 2;
        holder.f1 = Make1(2);
        if (!Check1(holder.f1, 2) || !Check1(s, 1)) return 3;
        S1[] arr = new S1[3];
        arr[1] = s;
        if (!Check1(arr[1], 1) || !Zero1(arr[0]) || !Zero1(arr[2])) return 4;
        S1 t = s;
        t.b0 = 0xEE;
        if (!Check1(s, 1) || t.b0 != 0xEE) return 5;
        s = new S1();
        if (!Zero1(s) || !Check1(sf1, 1)) return 6;
        if (!Check1(Through1(11, Make1(3), 0x1122334455667788L, Make1(9)), 3)) return 7;
        Fill1(ref arr[2], 4);
        Fill1(ref holder.f1, 5);
        if (!Check1(arr[2], 4) || !Check1(holder.f1, 5) || !Check1(arr[1], 1)) return 8;
        arr[1] = default(S1);
        if (!Zero1(arr[1]) || !Check1(arr[2], 4)) return 9;
        return 0;
    }

    static S2 sf2;
    static S2 Make2(int seed)
    {
        S2 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        return s;
    }
    static bool Check2(S2 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37));
    }
    static bool Zero2(S2 s) { return !(s.b0 != 0 || s.b1 != 0); }
    static void Fill2(ref S2 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
    }
    static S2 Through2(int a, S2 s, long b, S2 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check2(t, 9))
            return new S2();
        return s;
    }
    static int Test2()
    {
        S2 s = Make2(1);
        if (!Check2(s, 1)) return 1;
        sf2 = s;
        if (!Check2(sf2, 1)) return 2;
        holder.f2 = Make2(2);
        if (!Check2(holder.f2, 2) || !Check2(s, 1)) return 3;
        S2[] arr = new S2[3];
        arr[1] = s;
        if (!Check2(arr[1], 1) || !Zero2(arr[0]) || !Zero2(arr[2])) return 4;
        S2 t = s;
        t.b1 = 0xEE;
        if (!Check2(s, 1) || t.b1 != 0xEE) return 5;
        s = new S2();
        if (!Zero2(s) || !Check2(sf2, 1)) return 6;
        if (!Check2(Through2(11, Make2(3), 0x1122334455667788L, Make2(9)), 3)) return 7;
        Fill2(ref arr[2], 4);
        Fill2(ref holder.f2, 5);
        if (!Check2(arr[2], 4) || !Check2(holder.f2, 5) || !Check2(arr[1], 1)) return 8;
        arr[1] = default(S2);
        if (!Zero2(arr[1]) || !Check2(arr[2], 4)) return 9;
        return 0;
    }

    static S3 sf3;
    static S3 Make3(int seed)
    {
        S3 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        return s;
    }
    static bool Check3(S3 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74));
    }
    static bool Zero3(S3 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0); }
    static void Fill3(ref S3 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
    }
    static S3 Through3(int a, S3 s, long b, S3 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check3(t, 9))
            return new S3();
        return s;
    }
    static int Test3()
    {
        S3 s = Make3(1);
        if (!Check3(s, 1)) return 1;
        sf3 = s;
        if (!Check3(sf3, 1)) return 2;
        holder.f3 = Make3(2);
        if (!Check3(holder.f3, 2) || !Check3(s, 1)) return 3;
        S3[] arr = new S3[3];
        arr[1] = s;
        if (!Check3(arr[1], 1) || !Zero3(arr[0]) || !Zero3(arr[2])) return 4;
        S3 t = s;
        t.b2 = 0xEE;
        if (!Check3(s, 1) || t.b2 != 0xEE) return 5;
        s = new S3();
        if (!Zero3(s) || !Check3(sf3, 1)) return 6;
        if (!Check3(Through3(11, Make3(3), 0x1122334455667788L, Make3(9)), 3)) return 7;
        Fill3(ref arr[2], 4);
        Fill3(ref holder.f3, 5);
        if (!Check3(arr[2], 4) || !Check3(holder.f3, 5) || !Check3(arr[1], 1)) return 8;
        arr[1] = default(S3);
        if (!Zero3(arr[1]) || !Check3(arr[2], 4)) return 9;
        return 0;
    }

    static S4 sf4;
    static S4 Make4(int seed)
    {
        S4 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        return s;
    }
    static bool Check4(S4 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111));
    }
    static bool Zero4(S4 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0); }
    static void Fill4(ref S4 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
    }
    static S4 Through4(int a, S4 s, long b, S4 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check4(t, 9))
            return new S4();
        return s;
    }
    static int Test4()
    {
        S4 s = Make4(1);
        if (!Check4(s, 1)) return 1;
        sf4 = s;
        if (!Check4(sf4, 1)) return 2;
        holder.f4 = Make4(2);
        if (!Check4(holder.f4, 2) || !Check4(s, 1)) return 3;
        S4[] arr = new S4[3];
        arr[1] = s;
        if (!Check4(arr[1], 1) || !Zero4(arr[0]) || !Zero4(arr[2])) return 4;
        S4 t = s;
        t.b3 = 0xEE;
        if (!Check4(s, 1) || t.b3 != 0xEE) return 5;
        s = new S4();
        if (!Zero4(s) || !Check4(sf4, 1)) return 6;
        if (!Check4(Through4(11, Make4(3), 0x1122334455667788L, Make4(9)), 3)) return 7;
        Fill4(ref arr[2], 4);
        Fill4(ref holder.f4, 5);
        if (!Check4(arr[2], 4) || !Check4(holder.f4, 5) || !Check4(arr[1], 1)) return 8;
        arr[1] = default(S4);
        if (!Zero4(arr[1]) || !Check4(arr[2], 4)) return 9;
        return 0;
    }

    static S5 sf5;
    static S5 Make5(int seed)
    {
        S5 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        return s;
    }
    static bool Check5(S5 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148));
    }
    static bool Zero5(S5 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0); }
    static void Fill5(ref S5 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
    }
    static S5 Through5(int a, S5 s, long b, S5 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check5(t, 9))
            return new S5();
        return s;
    }
    static int Test5()
    {
        S5 s = Make5(1);
        if (!Check5(s, 1)) return 1;
        sf5 = s;
        if (!Check5(sf5, 1)) return 2;
        holder.f5 = Make5(2);
        if (!Check5(holder.f5, 2) || !Check5(s, 1)) return 3;
        S5[] arr = new S5[3];
        arr[1] = s;
        if (!Check5(arr[1], 1) || !Zero5(arr[0]) || !Zero5(arr[2])) return 4;
        S5 t = s;
        t.b4 = 0xEE;
        if (!Check5(s, 1) || t.b4 != 0xEE) return 5;
        s = new S5();
        if (!Zero5(s) || !Check5(sf5, 1)) return 6;
        if (!Check5(Through5(11, Make5(3), 0x1122334455667788L, Make5(9)), 3)) return 7;
        Fill5(ref arr[2], 4);
        Fill5(ref holder.f5, 5);
        if (!Check5(arr[2], 4) || !Check5(holder.f5, 5) || !Check5(arr[1], 1)) return 8;
        arr[1] = default(S5);
        if (!Zero5(arr[1]) || !Check5(arr[2], 4)) return 9;
        return 0;
    }

    static S6 sf6;
    static S6 Make6(int seed)
    {
        S6 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        return s;
    }
    static bool Check6(S6 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185));
    }
    static bool Zero6(S6 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0); }
    static void Fill6(ref S6 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
    }
    static S6 Through6(int a, S6 s, long b, S6 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check6(t, 9))
            return new S6();
        return s;
    }
    static int Test6()
    {
        S6 s = Make6(1);
        if (!Check6(s, 1)) return 1;
        sf6 = s;
        if (!Check6(sf6, 1)) return 2;
        holder.f6 = Make6(2);
        if (!Check6(holder.f6, 2) || !Check6(s, 1)) return 3;
        S6[] arr = new S6[3];
        arr[1] = s;
        if (!Check6(arr[1], 1) || !Zero6(arr[0]) || !Zero6(arr[2])) return 4;
        S6 t = s;
        t.b5 = 0xEE;
        if (!Check6(s, 1) || t.b5 != 0xEE) return 5;
        s = new S6();
        if (!Zero6(s) || !Check6(sf6, 1)) return 6;
        if (!Check6(Through6(11, Make6(3), 0x1122334455667788L, Make6(9)), 3)) return 7;
        Fill6(ref arr[2], 4);
        Fill6(ref holder.f6, 5);
        if (!Check6(arr[2], 4) || !Check6(holder.f6, 5) || !Check6(arr[1], 1)) return 8;
        arr[1] = default(S6);
        if (!Zero6(arr[1]) || !Check6(arr[2], 4)) return 9;
        return 0;
    }

    static S7 sf7;
    static S7 Make7(int seed)
    {
        S7 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        return s;
    }
    static bool Check7(S7 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222));
    }
    static bool Zero7(S7 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0); }
    static void Fill7(ref S7 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
    }
    static S7 Through7(int a, S7 s, long b, S7 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check7(t, 9))
            return new S7();
        return s;
    }
    static int Test7()
    {
        S7 s = Make7(1);
        if (!Check7(s, 1)) return 1;
        sf7 = s;
        if (!Check7(sf7, 1)) return 2;
        holder.f7 = Make7(2);
        if (!Check7(holder.f7, 2) || !Check7(s, 1)) return 3;
        S7[] arr = new S7[3];
        arr[1] = s;
        if (!Check7(arr[1], 1) || !Zero7(arr[0]) || !Zero7(arr[2])) return 4;
        S7 t = s;
        t.b6 = 0xEE;
        if (!Check7(s, 1) || t.b6 != 0xEE) return 5;
        s = new S7();
        if (!Zero7(s) || !Check7(sf7, 1)) return 6;
        if (!Check7(Through7(11, Make7(3), 0x1122334455667788L, Make7(9)), 3)) return 7;
        Fill7(ref arr[2], 4);
        Fill7(ref holder.f7, 5);
        if (!Check7(arr[2], 4) || !Check7(holder.f7, 5) || !Check7(arr[1], 1)) return 8;
        arr[1] = default(S7);
        if (!Zero7(arr[1]) || !Check7(arr[2], 4)) return 9;
        return 0;
    }

    static S8 sf8;
    static S8 Make8(int seed)
    {
        S8 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        return s;
    }
    static bool Check8(S8 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259));
    }
    static bool Zero8(S8 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0); }
    static void Fill8(ref S8 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
    }
    static S8 Through8(int a, S8 s, long b, S8 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check8(t, 9))
            return new S8();
        return s;
    }
    static int Test8()
    {
        S8 s = Make8(1);
        if (!Check8(s, 1)) return 1;
        sf8 = s;
        if (!Check8(sf8, 1)) return 2;
        holder.f8 = Make8(2);
        if (!Check8(holder.f8, 2) || !Check8(s, 1)) return 3;
        S8[] arr = new S8[3];
        arr[1] = s;
        if (!Check8(arr[1], 1) || !Zero8(arr[0]) || !Zero8(arr[2])) return 4;
        S8 t = s;
        t.b7 = 0xEE;
        if (!Check8(s, 1) || t.b7 != 0xEE) return 5;
        s = new S8();
        if (!Zero8(s) || !Check8(sf8, 1)) return 6;
        if (!Check8(Through8(11, Make8(3), 0x1122334455667788L, Make8(9)), 3)) return 7;
        Fill8(ref arr[2], 4);
        Fill8(ref holder.f8, 5);
        if (!Check8(arr[2], 4) || !Check8(holder.f8, 5) || !Check8(arr[1], 1)) return 8;
        arr[1] = default(S8);
        if (!Zero8(arr[1]) || !Check8(arr[2], 4)) return 9;
        return 0;
    }

    static S9 sf9;
    static S9 Make9(int seed)
    {
        S9 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        return s;
    }
    static bool Check9(S9 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296));
    }
    static bool Zero9(S9 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0); }
    static void Fill9(ref S9 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
    }
    static S9 Through9(int a, S9 s, long b, S9 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check9(t, 9))
            return new S9();
        return s;
    }
    static int Test9()
    {
        S9 s = Make9(1);
        if (!Check9(s, 1)) return 1;
        sf9 = s;
        if (!Check9(sf9, 1)) return 2;
        holder.f9 = Make9(2);
        if (!Check9(holder.f9, 2) || !Check9(s, 1)) return 3;
        S9[] arr = new S9[3];
        arr[1] = s;
        if (!Check9(arr[1], 1) || !Zero9(arr[0]) || !Zero9(arr[2])) return 4;
        S9 t = s;
        t.b8 = 0xEE;
        if (!Check9(s, 1) || t.b8 != 0xEE) return 5;
        s = new S9();
        if (!Zero9(s) || !Check9(sf9, 1)) return 6;
        if (!Check9(Through9(11, Make9(3), 0x1122334455667788L, Make9(9)), 3)) return 7;
        Fill9(ref arr[2], 4);
        Fill9(ref holder.f9, 5);
        if (!Check9(arr[2], 4) || !Check9(holder.f9, 5) || !Check9(arr[1], 1)) return 8;
        arr[1] = default(S9);
        if (!Zero9(arr[1]) || !Check9(arr[2], 4)) return 9;
        return 0;
    }

    static S11 sf11;
    static S11 Make11(int seed)
    {
        S11 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        return s;
    }
    static bool Check11(S11 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370));
    }
    static bool Zero11(S11 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0); }
    static void Fill11(ref S11 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
    }
    static S11 Through11(int a, S11 s, long b, S11 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check11(t, 9))
            return new S11();
        return s;
    }
    static int Test11()
    {
        S11 s = Make11(1);
        if (!Check11(s, 1)) return 1;
        sf11 = s;
        if (!Check11(sf11, 1)) return 2;
        holder.f11 = Make11(2);
        if (!Check11(holder.f11, 2) || !Check11(s, 1)) return 3;
        S11[] arr = new S11[3];
        arr[1] = s;
        if (!Check11(arr[1], 1) || !Zero11(arr[0]) || !Zero11(arr[2])) return 4;
        S11 t = s;
        t.b10 = 0xEE;
        if (!Check11(s, 1) || t.b10 != 0xEE) return 5;
        s = new S11();
        if (!Zero11(s) || !Check11(sf11, 1)) return 6;
        if (!Check11(Through11(11, Make11(3), 0x1122334455667788L, Make11(9)), 3)) return 7;
        Fill11(ref arr[2], 4);
        Fill11(ref holder.f11, 5);
        if (!Check11(arr[2], 4) || !Check11(holder.f11, 5) || !Check11(arr[1], 1)) return 8;
        arr[1] = default(S11);
        if (!Zero11(arr[1]) || !Check11(arr[2], 4)) return 9;
        return 0;
    }

    static S12 sf12;
    static S12 Make12(int seed)
    {
        S12 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        return s;
    }
    static bool Check12(S12 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407));
    }
    static bool Zero12(S12 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0); }
    static void Fill12(ref S12 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
    }
    static S12 Through12(int a, S12 s, long b, S12 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check12(t, 9))
            return new S12();
        return s;
    }
    static int Test12()
    {
        S12 s = Make12(1);
        if (!Check12(s, 1)) return 1;
        sf12 = s;
        if (!Check12(sf12, 1)) return 2;
        holder.f12 = Make12(2);
        if (!Check12(holder.f12, 2) || !Check12(s, 1)) return 3;
        S12[] arr = new S12[3];
        arr[1] = s;
        if (!Check12(arr[1], 1) || !Zero12(arr[0]) || !Zero12(arr[2])) return 4;
        S12 t = s;
        t.b11 = 0xEE;
        if (!Check12(s, 1) || t.b11 != 0xEE) return 5;
        s = new S12();
        if (!Zero12(s) || !Check12(sf12, 1)) return 6;
        if (!Check12(Through12(11, Make12(3), 0x1122334455667788L, Make12(9)), 3)) return 7;
        Fill12(ref arr[2], 4);
        Fill12(ref holder.f12, 5);
        if (!Check12(arr[2], 4) || !Check12(holder.f12, 5) || !Check12(arr[1], 1)) return 8;
        arr[1] = default(S12);
        if (!Zero12(arr[1]) || !Check12(arr[2], 4)) return 9;
        return 0;
    }

    static S15 sf15;
    static S15 Make15(int seed)
    {
        S15 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        return s;
    }
    static bool Check15(S15 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407) ||
            s.b12 != (byte)(seed + 444) ||
            s.b13 != (byte)(seed + 481) ||
            s.b14 != (byte)(seed + 518));
    }
    static bool Zero15(S15 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0 || s.b12 != 0 || s.b13 != 0 || s.b14 != 0); }
    static void Fill15(ref S15 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
    }
    static S15 Through15(int a, S15 s, long b, S15 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check15(t, 9))
            return new S15();
        return s;
    }
    static int Test15()
    {
        S15 s = Make15(1);
        if (!Check15(s, 1)) return 1;
        sf15 = s;
        if (!Check15(sf15, 1)) return 2;
        holder.f15 = Make15(2);
        if (!Check15(holder.f15, 2) || !Check15(s, 1)) return 3;
        S15[] arr = new S15[3];
        arr[1] = s;
        if (!Check15(arr[1], 1) || !Zero15(arr[0]) || !Zero15(arr[2])) return 4;
        S15 t = s;
        t.b14 = 0xEE;
        if (!Check15(s, 1) || t.b14 != 0xEE) return 5;
        s = new S15();
        if (!Zero15(s) || !Check15(sf15, 1)) return 6;
        if (!Check15(Through15(11, Make15(3), 0x1122334455667788L, Make15(9)), 3)) return 7;
        Fill15(ref arr[2], 4);
        Fill15(ref holder.f15, 5);
        if (!Check15(arr[2], 4) || !Check15(holder.f15, 5) || !Check15(arr[1], 1)) return 8;
        arr[1] = default(S15);
        if (!Zero15(arr[1]) || !Check15(arr[2], 4)) return 9;
        return 0;
    }

    static S16 sf16;
    static S16 Make16(int seed)
    {
        S16 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        return s;
    }
    static bool Check16(S16 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407) ||
            s.b12 != (byte)(seed + 444) ||
            s.b13 != (byte)(seed + 481) ||
            s.b14 != (byte)(seed + 518) ||
            s.b15 != (byte)(seed + 555));
    }
    static bool Zero16(S16 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0 || s.b12 != 0 || s.b13 != 0 || s.b14 != 0 || s.b15 != 0); }
    static void Fill16(ref S16 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
    }
    static S16 Through16(int a, S16 s, long b, S16 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check16(t, 9))
            return new S16();
        return s;
    }
    static int Test16()
    {
        S16 s = Make16(1);
        if (!Check16(s, 1)) return 1;
        sf16 = s;
        if (!Check16(sf16, 1)) return 2;
        holder.f16 = Make16(2);
        if (!Check16(holder.f16, 2) || !Check16(s, 1)) return 3;
        S16[] arr = new S16[3];
        arr[1] = s;
        if (!Check16(arr[1], 1) || !Zero16(arr[0]) || !Zero16(arr[2])) return 4;
        S16 t = s;
        t.b15 = 0xEE;
        if (!Check16(s, 1) || t.b15 != 0xEE) return 5;
        s = new S16();
        if (!Zero16(s) || !Check16(sf16, 1)) return 6;
        if (!Check16(Through16(11, Make16(3), 0x1122334455667788L, Make16(9)), 3)) return 7;
        Fill16(ref arr[2], 4);
        Fill16(ref holder.f16, 5);
        if (!Check16(arr[2], 4) || !Check16(holder.f16, 5) || !Check16(arr[1], 1)) return 8;
        arr[1] = default(S16);
        if (!Zero16(arr[1]) || !Check16(arr[2], 4)) return 9;
        return 0;
    }

    static S17 sf17;
    static S17 Make17(int seed)
    {
        S17 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        return s;
    }
    static bool Check17(S17 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407) ||
            s.b12 != (byte)(seed + 444) ||
            s.b13 != (byte)(seed + 481) ||
            s.b14 != (byte)(seed + 518) ||
            s.b15 != (byte)(seed + 555) ||
            s.b16 != (byte)(seed + 592));
    }
    static bool Zero17(S17 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0 || s.b12 != 0 || s.b13 != 0 || s.b14 != 0 || s.b15 != 0 || s.b16 != 0); }
    static void Fill17(ref S17 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
    }
    static S17 Through17(int a, S17 s, long b, S17 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check17(t, 9))
            return new S17();
        return s;
    }
    static int Test17()
    {
        S17 s = Make17(1);
        if (!Check17(s, 1)) return 1;
        sf17 = s;
        if (!Check17(sf17, 1)) return 2;
        holder.f17 = Make17(2);
        if (!Check17(holder.f17, 2) || !Check17(s, 1)) return 3;
        S17[] arr = new S17[3];
        arr[1] = s;
        if (!Check17(arr[1], 1) || !Zero17(arr[0]) || !Zero17(arr[2])) return 4;
        S17 t = s;
        t.b16 = 0xEE;
        if (!Check17(s, 1) || t.b16 != 0xEE) return 5;
        s = new S17();
        if (!Zero17(s) || !Check17(sf17, 1)) return 6;
        if (!Check17(Through17(11, Make17(3), 0x1122334455667788L, Make17(9)), 3)) return 7;
        Fill17(ref arr[2], 4);
        Fill17(ref holder.f17, 5);
        if (!Check17(arr[2], 4) || !Check17(holder.f17, 5) || !Check17(arr[1], 1)) return 8;
        arr[1] = default(S17);
        if (!Zero17(arr[1]) || !Check17(arr[2], 4)) return 9;
        return 0;
    }

    static S24 sf24;
    static S24 Make24(int seed)
    {
        S24 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
        return s;
    }
    static bool Check24(S24 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407) ||
            s.b12 != (byte)(seed + 444) ||
            s.b13 != (byte)(seed + 481) ||
            s.b14 != (byte)(seed + 518) ||
            s.b15 != (byte)(seed + 555) ||
            s.b16 != (byte)(seed + 592) ||
            s.b17 != (byte)(seed + 629) ||
            s.b18 != (byte)(seed + 666) ||
            s.b19 != (byte)(seed + 703) ||
            s.b20 != (byte)(seed + 740) ||
            s.b21 != (byte)(seed + 777) ||
            s.b22 != (byte)(seed + 814) ||
            s.b23 != (byte)(seed + 851));
    }
    static bool Zero24(S24 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0 || s.b12 != 0 || s.b13 != 0 || s.b14 != 0 || s.b15 != 0 || s.b16 != 0 || s.b17 != 0 || s.b18 != 0 || s.b19 != 0 || s.b20 != 0 || s.b21 != 0 || s.b22 != 0 || s.b23 != 0); }
    static void Fill24(ref S24 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
    }
    static S24 Through24(int a, S24 s, long b, S24 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check24(t, 9))
            return new S24();
        return s;
    }
    static int Test24()
    {
        S24 s = Make24(1);
        if (!Check24(s, 1)) return 1;
        sf24 = s;
        if (!Check24(sf24, 1)) return 2;
        holder.f24 = Make24(2);
        if (!Check24(holder.f24, 2) || !Check24(s, 1)) return 3;
        S24[] arr = new S24[3];
        arr[1] = s;
        if (!Check24(arr[1], 1) || !Zero24(arr[0]) || !Zero24(arr[2])) return 4;
        S24 t = s;
        t.b23 = 0xEE;
        if (!Check24(s, 1) || t.b23 != 0xEE) return 5;
        s = new S24();
        if (!Zero24(s) || !Check24(sf24, 1)) return 6;
        if (!Check24(Through24(11, Make24(3), 0x1122334455667788L, Make24(9)), 3)) return 7;
        Fill24(ref arr[2], 4);
        Fill24(ref holder.f24, 5);
        if (!Check24(arr[2], 4) || !Check24(holder.f24, 5) || !Check24(arr[1], 1)) return 8;
        arr[1] = default(S24);
        if (!Zero24(arr[1]) || !Check24(arr[2], 4)) return 9;
        return 0;
    }

    static S31 sf31;
    static S31 Make31(int seed)
    {
        S31 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
        s.b24 = (byte)(seed + 888);
        s.b25 = (byte)(seed + 925);
        s.b26 = (byte)(seed + 962);
        s.b27 = (byte)(seed + 999);
        s.b28 = (byte)(seed + 1036);
        s.b29 = (byte)(seed + 1073);
        s.b30 = (byte)(seed + 1110);
        return s;
    }
    static bool Check31(S31 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407) ||
            s.b12 != (byte)(seed + 444) ||
            s.b13 != (byte)(seed + 481) ||
            s.b14 != (byte)(seed + 518) ||
            s.b15 != (byte)(seed + 555) ||
            s.b16 != (byte)(seed + 592) ||
            s.b17 != (byte)(seed + 629) ||
            s.b18 != (byte)(seed + 666) ||
            s.b19 != (byte)(seed + 703) ||
            s.b20 != (byte)(seed + 740) ||
            s.b21 != (byte)(seed + 777) ||
            s.b22 != (byte)(seed + 814) ||
            s.b23 != (byte)(seed + 851) ||
            s.b24 != (byte)(seed + 888) ||
            s.b25 != (byte)(seed + 925) ||
            s.b26 != (byte)(seed + 962) ||
            s.b27 != (byte)(seed + 999) ||
            s.b28 != (byte)(seed + 1036) ||
            s.b29 != (byte)(seed + 1073) ||
            s.b30 != (byte)(seed + 1110));
    }
    static bool Zero31(S31 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0 || s.b12 != 0 || s.b13 != 0 || s.b14 != 0 || s.b15 != 0 || s.b16 != 0 || s.b17 != 0 || s.b18 != 0 || s.b19 != 0 || s.b20 != 0 || s.b21 != 0 || s.b22 != 0 || s.b23 != 0 || s.b24 != 0 || s.b25 != 0 || s.b26 != 0 || s.b27 != 0 || s.b28 != 0 || s.b29 != 0 || s.b30 != 0); }
    static void Fill31(ref S31 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
        s.b24 = (byte)(seed + 888);
        s.b25 = (byte)(seed + 925);
        s.b26 = (byte)(seed + 962);
        s.b27 = (byte)(seed + 999);
        s.b28 = (byte)(seed + 1036);
        s.b29 = (byte)(seed + 1073);
        s.b30 = (byte)(seed + 1110);
    }
    static S31 Through31(int a, S31 s, long b, S31 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check31(t, 9))
            return new S31();
        return s;
    }
    static int Test31()
    {
        S31 s = Make31(1);
        if (!Check31(s, 1)) return 1;
        sf31 = s;
        if (!Check31(sf31, 1)) return 2;
        holder.f31 = Make31(2);
        if (!Check31(holder.f31, 2) || !Check31(s, 1)) return 3;
        S31[] arr = new S31[3];
        arr[1] = s;
        if (!Check31(arr[1], 1) || !Zero31(arr[0]) || !Zero31(arr[2])) return 4;
        S31 t = s;
        t.b30 = 0xEE;
        if (!Check31(s, 1) || t.b30 != 0xEE) return 5;
        s = new S31();
        if (!Zero31(s) || !Check31(sf31, 1)) return 6;
        if (!Check31(Through31(11, Make31(3), 0x1122334455667788L, Make31(9)), 3)) return 7;
        Fill31(ref arr[2], 4);
        Fill31(ref holder.f31, 5);
        if (!Check31(arr[2], 4) || !Check31(holder.f31, 5) || !Check31(arr[1], 1)) return 8;
        arr[1] = default(S31);
        if (!Zero31(arr[1]) || !Check31(arr[2], 4)) return 9;
        return 0;
    }

    static S32 sf32;
    static S32 Make32(int seed)
    {
        S32 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
        s.b24 = (byte)(seed + 888);
        s.b25 = (byte)(seed + 925);
        s.b26 = (byte)(seed + 962);
        s.b27 = (byte)(seed + 999);
        s.b28 = (byte)(seed + 1036);
        s.b29 = (byte)(seed + 1073);
        s.b30 = (byte)(seed + 1110);
        s.b31 = (byte)(seed + 1147);
        return s;
    }
    static bool Check32(S32 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407) ||
            s.b12 != (byte)(seed + 444) ||
            s.b13 != (byte)(seed + 481) ||
            s.b14 != (byte)(seed + 518) ||
            s.b15 != (byte)(seed + 555) ||
            s.b16 != (byte)(seed + 592) ||
            s.b17 != (byte)(seed + 629) ||
            s.b18 != (byte)(seed + 666) ||
            s.b19 != (byte)(seed + 703) ||
            s.b20 != (byte)(seed + 740) ||
            s.b21 != (byte)(seed + 777) ||
            s.b22 != (byte)(seed + 814) ||
            s.b23 != (byte)(seed + 851) ||
            s.b24 != (byte)(seed + 888) ||
            s.b25 != (byte)(seed + 925) ||
            s.b26 != (byte)(seed + 962) ||
            s.b27 != (byte)(seed + 999) ||
            s.b28 != (byte)(seed + 1036) ||
            s.b29 != (byte)(seed + 1073) ||
            s.b30 != (byte)(seed + 1110) ||
            s.b31 != (byte)(seed + 1147));
    }
    static bool Zero32(S32 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0 || s.b12 != 0 || s.b13 != 0 || s.b14 != 0 || s.b15 != 0 || s.b16 != 0 || s.b17 != 0 || s.b18 != 0 || s.b19 != 0 || s.b20 != 0 || s.b21 != 0 || s.b22 != 0 || s.b23 != 0 || s.b24 != 0 || s.b25 != 0 || s.b26 != 0 || s.b27 != 0 || s.b28 != 0 || s.b29 != 0 || s.b30 != 0 || s.b31 != 0); }
    static void Fill32(ref S32 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
        s.b24 = (byte)(seed + 888);
        s.b25 = (byte)(seed + 925);
        s.b26 = (byte)(seed + 962);
        s.b27 = (byte)(seed + 999);
        s.b28 = (byte)(seed + 1036);
        s.b29 = (byte)(seed + 1073);
        s.b30 = (byte)(seed + 1110);
        s.b31 = (byte)(seed + 1147);
    }
    static S32 Through32(int a, S32 s, long b, S32 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check32(t, 9))
            return new S32();
        return s;
    }
    static int Test32()
    {
        S32 s = Make32(1);
        if (!Check32(s, 1)) return 1;
        sf32 = s;
        if (!Check32(sf32, 1)) return 2;
        holder.f32 = Make32(2);
        if (!Check32(holder.f32, 2) || !Check32(s, 1)) return 3;
        S32[] arr = new S32[3];
        arr[1] = s;
        if (!Check32(arr[1], 1) || !Zero32(arr[0]) || !Zero32(arr[2])) return 4;
        S32 t = s;
        t.b31 = 0xEE;
        if (!Check32(s, 1) || t.b31 != 0xEE) return 5;
        s = new S32();
        if (!Zero32(s) || !Check32(sf32, 1)) return 6;
        if (!Check32(Through32(11, Make32(3), 0x1122334455667788L, Make32(9)), 3)) return 7;
        Fill32(ref arr[2], 4);
        Fill32(ref holder.f32, 5);
        if (!Check32(arr[2], 4) || !Check32(holder.f32, 5) || !Check32(arr[1], 1)) return 8;
        arr[1] = default(S32);
        if (!Zero32(arr[1]) || !Check32(arr[2], 4)) return 9;
        return 0;
    }

    static S40 sf40;
    static S40 Make40(int seed)
    {
        S40 s;
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
        s.b24 = (byte)(seed + 888);
        s.b25 = (byte)(seed + 925);
        s.b26 = (byte)(seed + 962);
        s.b27 = (byte)(seed + 999);
        s.b28 = (byte)(seed + 1036);
        s.b29 = (byte)(seed + 1073);
        s.b30 = (byte)(seed + 1110);
        s.b31 = (byte)(seed + 1147);
        s.b32 = (byte)(seed + 1184);
        s.b33 = (byte)(seed + 1221);
        s.b34 = (byte)(seed + 1258);
        s.b35 = (byte)(seed + 1295);
        s.b36 = (byte)(seed + 1332);
        s.b37 = (byte)(seed + 1369);
        s.b38 = (byte)(seed + 1406);
        s.b39 = (byte)(seed + 1443);
        return s;
    }
    static bool Check40(S40 s, int seed)
    {
        return !(s.b0 != (byte)(seed + 0) ||
            s.b1 != (byte)(seed + 37) ||
            s.b2 != (byte)(seed + 74) ||
            s.b3 != (byte)(seed + 111) ||
            s.b4 != (byte)(seed + 148) ||
            s.b5 != (byte)(seed + 185) ||
            s.b6 != (byte)(seed + 222) ||
            s.b7 != (byte)(seed + 259) ||
            s.b8 != (byte)(seed + 296) ||
            s.b9 != (byte)(seed + 333) ||
            s.b10 != (byte)(seed + 370) ||
            s.b11 != (byte)(seed + 407) ||
            s.b12 != (byte)(seed + 444) ||
            s.b13 != (byte)(seed + 481) ||
            s.b14 != (byte)(seed + 518) ||
            s.b15 != (byte)(seed + 555) ||
            s.b16 != (byte)(seed + 592) ||
            s.b17 != (byte)(seed + 629) ||
            s.b18 != (byte)(seed + 666) ||
            s.b19 != (byte)(seed + 703) ||
            s.b20 != (byte)(seed + 740) ||
            s.b21 != (byte)(seed + 777) ||
            s.b22 != (byte)(seed + 814) ||
            s.b23 != (byte)(seed + 851) ||
            s.b24 != (byte)(seed + 888) ||
            s.b25 != (byte)(seed + 925) ||
            s.b26 != (byte)(seed + 962) ||
            s.b27 != (byte)(seed + 999) ||
            s.b28 != (byte)(seed + 1036) ||
            s.b29 != (byte)(seed + 1073) ||
            s.b30 != (byte)(seed + 1110) ||
            s.b31 != (byte)(seed + 1147) ||
            s.b32 != (byte)(seed + 1184) ||
            s.b33 != (byte)(seed + 1221) ||
            s.b34 != (byte)(seed + 1258) ||
            s.b35 != (byte)(seed + 1295) ||
            s.b36 != (byte)(seed + 1332) ||
            s.b37 != (byte)(seed + 1369) ||
            s.b38 != (byte)(seed + 1406) ||
            s.b39 != (byte)(seed + 1443));
    }
    static bool Zero40(S40 s) { return !(s.b0 != 0 || s.b1 != 0 || s.b2 != 0 || s.b3 != 0 || s.b4 != 0 || s.b5 != 0 || s.b6 != 0 || s.b7 != 0 || s.b8 != 0 || s.b9 != 0 || s.b10 != 0 || s.b11 != 0 || s.b12 != 0 || s.b13 != 0 || s.b14 != 0 || s.b15 != 0 || s.b16 != 0 || s.b17 != 0 || s.b18 != 0 || s.b19 != 0 || s.b20 != 0 || s.b21 != 0 || s.b22 != 0 || s.b23 != 0 || s.b24 != 0 || s.b25 != 0 || s.b26 != 0 || s.b27 != 0 || s.b28 != 0 || s.b29 != 0 || s.b30 != 0 || s.b31 != 0 || s.b32 != 0 || s.b33 != 0 || s.b34 != 0 || s.b35 != 0 || s.b36 != 0 || s.b37 != 0 || s.b38 != 0 || s.b39 != 0); }
    static void Fill40(ref S40 s, int seed)
    {
        s.b0 = (byte)(seed + 0);
        s.b1 = (byte)(seed + 37);
        s.b2 = (byte)(seed + 74);
        s.b3 = (byte)(seed + 111);
        s.b4 = (byte)(seed + 148);
        s.b5 = (byte)(seed + 185);
        s.b6 = (byte)(seed + 222);
        s.b7 = (byte)(seed + 259);
        s.b8 = (byte)(seed + 296);
        s.b9 = (byte)(seed + 333);
        s.b10 = (byte)(seed + 370);
        s.b11 = (byte)(seed + 407);
        s.b12 = (byte)(seed + 444);
        s.b13 = (byte)(seed + 481);
        s.b14 = (byte)(seed + 518);
        s.b15 = (byte)(seed + 555);
        s.b16 = (byte)(seed + 592);
        s.b17 = (byte)(seed + 629);
        s.b18 = (byte)(seed + 666);
        s.b19 = (byte)(seed + 703);
        s.b20 = (byte)(seed + 740);
        s.b21 = (byte)(seed + 777);
        s.b22 = (byte)(seed + 814);
        s.b23 = (byte)(seed + 851);
        s.b24 = (byte)(seed + 888);
        s.b25 = (byte)(seed + 925);
        s.b26 = (byte)(seed + 962);
        s.b27 = (byte)(seed + 999);
        s.b28 = (byte)(seed + 1036);
        s.b29 = (byte)(seed + 1073);
        s.b30 = (byte)(seed + 1110);
        s.b31 = (byte)(seed + 1147);
        s.b32 = (byte)(seed + 1184);
        s.b33 = (byte)(seed + 1221);
        s.b34 = (byte)(seed + 1258);
        s.b35 = (byte)(seed + 1295);
        s.b36 = (byte)(seed + 1332);
        s.b37 = (byte)(seed + 1369);
        s.b38 = (byte)(seed + 1406);
        s.b39 = (byte)(seed + 1443);
    }
    static S40 Through40(int a, S40 s, long b, S40 t)
    {
        if (a != 11 || b != 0x1122334455667788L || !Check40(t, 9))
            return new S40();
        return s;
    }
    static int Test40()
    {
        S40 s = Make40(1);
        if (!Check40(s, 1)) return 1;
        sf40 = s;
        if (!Check40(sf40, 1)) return 2;
        holder.f40 = Make40(2);
        if (!Check40(holder.f40, 2) || !Check40(s, 1)) return 3;
        S40[] arr = new S40[3];
        arr[1] = s;
        if (!Check40(arr[1], 1) || !Zero40(arr[0]) || !Zero40(arr[2])) return 4;
        S40 t = s;
        t.b39 = 0xEE;
        if (!Check40(s, 1) || t.b39 != 0xEE) return 5;
        s = new S40();
        if (!Zero40(s) || !Check40(sf40, 1)) return 6;
        if (!Check40(Through40(11, Make40(3), 0x1122334455667788L, Make40(9)), 3)) return 7;
        Fill40(ref arr[2], 4);
        Fill40(ref holder.f40, 5);
        if (!Check40(arr[2], 4) || !Check40(holder.f40, 5) || !Check40(arr[1], 1)) return 8;
        arr[1] = default(S40);
        if (!Zero40(arr[1]) || !Check40(arr[2], 4)) return 9;
        return 0;
    }

    static Mixed16 MakeMixed16(long l) { Mixed16 m; m.l = l; m.i = (int)l + 1; m.s = -2; m.b = 3; m.c = 0xFF; return m; }
    static Mixed24 MakeMixed24(double d) { Mixed24 m; m.d = d; m.b = 7; m.l = -9; return m; }
    static Mixed12 MakeMixed12(float f) { Mixed12 m; m.f = f; m.i = -5; m.b = 0x80; return m; }

    static int Mixed()
    {
        Mixed16[] a = new Mixed16[2];
        a[1] = MakeMixed16(0x0102030405060708L);
        Mixed16 m = a[1];
        if (m.l != 0x0102030405060708L || m.i != 0x05060709 || m.s != -2 || m.b != 3 || m.c != 0xFF || a[0].l != 0)
            return 1;
        Mixed24 d = MakeMixed24(2.5);
        Mixed24 e = d;
        d.d = 0;
        if (e.d != 2.5 || e.b != 7 || e.l != -9 || d.l != -9)
            return 2;
        Mixed12 f = MakeMixed12(1.5f);
        if (f.f != 1.5f || f.i != -5 || f.b != 0x80)
            return 3;
        return 0;
    }

    static int minusOne = -1;

    static int Arrays()
    {
        try {
            int[] a = new int[minusOne];
            return 1;
        } catch (OverflowException) {
        }
        try {
            S3[] a = new S3[minusOne];
            return 2;
        } catch (OverflowException) {
        }
        int[] ints = new int[4];
        long[] longs = new long[4];
        byte[] bytes = new byte[4];
        S12[] structs = new S12[4];
        int[] indexes = { -1, 4, int.MinValue, int.MaxValue };
        for (int i = 0; i < indexes.Length; i++) {
            int k = indexes[i];
            failed = i;
            try { ints[k] = 1; return 3; } catch (IndexOutOfRangeException) { }
            try { long x = longs[k]; return 4; } catch (IndexOutOfRangeException) { }
            try { bytes[k] = 1; return 5; } catch (IndexOutOfRangeException) { }
            try { S12 x = structs[k]; return 6; } catch (IndexOutOfRangeException) { }
            try { structs[k].b3 = 1; return 7; } catch (IndexOutOfRangeException) { }
        }
        ints[3] = 7;
        longs[3] = -7;
        if (ints.Length != 4 || ints[3] != 7 || longs[3] != -7 || structs.Length != 4)
            return 8;
        return 0;
    }

    static int Main()
    {
        int r;

        r = Test1();
        if (r != 0) { Console.WriteLine("S1 step " + r.ToString()); return 1; }
        r = Test2();
        if (r != 0) { Console.WriteLine("S2 step " + r.ToString()); return 2; }
        r = Test3();
        if (r != 0) { Console.WriteLine("S3 step " + r.ToString()); return 3; }
        r = Test4();
        if (r != 0) { Console.WriteLine("S4 step " + r.ToString()); return 4; }
        r = Test5();
        if (r != 0) { Console.WriteLine("S5 step " + r.ToString()); return 5; }
        r = Test6();
        if (r != 0) { Console.WriteLine("S6 step " + r.ToString()); return 6; }
        r = Test7();
        if (r != 0) { Console.WriteLine("S7 step " + r.ToString()); return 7; }
        r = Test8();
        if (r != 0) { Console.WriteLine("S8 step " + r.ToString()); return 8; }
        r = Test9();
        if (r != 0) { Console.WriteLine("S9 step " + r.ToString()); return 9; }
        r = Test11();
        if (r != 0) { Console.WriteLine("S11 step " + r.ToString()); return 10; }
        r = Test12();
        if (r != 0) { Console.WriteLine("S12 step " + r.ToString()); return 11; }
        r = Test15();
        if (r != 0) { Console.WriteLine("S15 step " + r.ToString()); return 12; }
        r = Test16();
        if (r != 0) { Console.WriteLine("S16 step " + r.ToString()); return 13; }
        r = Test17();
        if (r != 0) { Console.WriteLine("S17 step " + r.ToString()); return 14; }
        r = Test24();
        if (r != 0) { Console.WriteLine("S24 step " + r.ToString()); return 15; }
        r = Test31();
        if (r != 0) { Console.WriteLine("S31 step " + r.ToString()); return 16; }
        r = Test32();
        if (r != 0) { Console.WriteLine("S32 step " + r.ToString()); return 17; }
        r = Test40();
        if (r != 0) { Console.WriteLine("S40 step " + r.ToString()); return 18; }
        r = Mixed();
        if (r != 0) { Console.WriteLine("mixed " + r.ToString()); return 90 + r; }
        r = Arrays();
        if (r != 0) { Console.WriteLine("arrays " + r.ToString() + " index row " + failed.ToString()); return 80 + r; }
        return 100;
    }
}
