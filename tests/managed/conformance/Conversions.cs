// Conversions, checked and unchecked, from every source type at the values around each target's
// range: -129, -128, 127, 128, 255, 256, 65535, 65536, -1, 2^31, 2^32, 2^63 and their neighbours.
// Each case is one source value converted to every target, the results folded into one value.
using System;

static class Conversions
{
    static readonly long[] longs = {
        0, -129, -128, 127, 128, 255, 256, -32769, -32768, 32767, 32768, 65535, 65536, -1,
        2147483647, 2147483648, -2147483648, -2147483649, 4294967295, 4294967296,
        9223372036854775807, -9223372036854775808 };
    static readonly ulong[] ulongs = { 0, 127, 128, 255, 256, 65536, 2147483647, 2147483648, 4294967295, 4294967296,
        9223372036854775807, 9223372036854775808, 18446744073709551615 };
    static readonly double[] doubles = {
        0.0, -0.0, 0.5, -0.5, 1.9, -1.9, -129, -128.9, -128, 127.9, 128, 255.9, 256, -1, -0.9999,
        65535.5, 65536, 2147483647.9, 2147483648.0, -2147483648.9, -2147483649.0, 4294967295.5,
        4294967296.0, 9223372036854774784.0, 9223372036854775808.0, -9223372036854775808.0,
        18446744073709549568.0, 18446744073709551616.0, 1e300, -1e300,
        double.NaN, double.PositiveInfinity, double.NegativeInfinity, 4.9e-324 };

    static long fold;

    static void F(Func<long> f)
    {
        long v;
        try {
            v = f();
        } catch (OverflowException) {
            v = -1000001;
        }
        fold = fold * 1000003 + v;
    }

    static long B(double d) { Bits64 b = new Bits64(); b.D = d; return b.L; }
    static long B(float f) { Bits64 b = new Bits64(); b.F = f; return b.I; }

    static void Done()
    {
        Check.R(fold);
        fold = 0;
    }

    static void FromInt32(int a)
    {
        F(() => (sbyte)a); F(() => (byte)a); F(() => (short)a); F(() => (ushort)a); F(() => (char)a);
        F(() => (uint)a); F(() => (long)a); F(() => (long)(ulong)(uint)a); F(() => (long)(ulong)a);
        F(() => checked((sbyte)a)); F(() => checked((byte)a)); F(() => checked((short)a));
        F(() => checked((ushort)a)); F(() => checked((char)a)); F(() => checked((uint)a));
        F(() => (long)checked((ulong)a)); F(() => B((double)a)); F(() => B((float)a)); F(() => B((double)(uint)a));
        F(() => B((float)(uint)a));
        F(() => checked((sbyte)(uint)a)); F(() => checked((byte)(uint)a)); F(() => checked((int)(uint)a));
        Done();
    }

    static void FromInt64(long a)
    {
        F(() => (sbyte)a); F(() => (byte)a); F(() => (short)a); F(() => (ushort)a); F(() => (int)a); F(() => (uint)a);
        F(() => checked((sbyte)a)); F(() => checked((byte)a)); F(() => checked((short)a)); F(() => checked((ushort)a));
        F(() => checked((int)a)); F(() => checked((uint)a)); F(() => (long)checked((ulong)a));
        F(() => B((double)a)); F(() => B((float)a)); F(() => B((double)(ulong)a)); F(() => B((float)(ulong)a));
        Done();
    }

    static void FromUInt64(ulong a)
    {
        F(() => (int)a); F(() => (long)a);
        F(() => checked((sbyte)a)); F(() => checked((byte)a)); F(() => checked((short)a)); F(() => checked((ushort)a));
        F(() => checked((int)a)); F(() => checked((uint)a)); F(() => checked((long)a));
        F(() => B((double)a)); F(() => B((float)a));
        Done();
    }

    static void FromDouble(double d)
    {
        // An unchecked conversion of a value outside the target's range has no specified result.
        if (d > -129.0 && d < 128.0) F(() => (sbyte)d);
        if (d > -1.0 && d < 256.0) F(() => (byte)d);
        if (d > -32769.0 && d < 32768.0) F(() => (short)d);
        if (d > -1.0 && d < 65536.0) { F(() => (ushort)d); F(() => (char)d); }
        if (d > -2147483649.0 && d < 2147483648.0) F(() => (int)d);
        if (d > -1.0 && d < 4294967296.0) F(() => (uint)d);
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) F(() => (long)d);
        if (d > -1.0 && d < 18446744073709551616.0) F(() => (long)(ulong)d);
        F(() => checked((sbyte)d)); F(() => checked((byte)d)); F(() => checked((short)d)); F(() => checked((ushort)d));
        F(() => checked((char)d)); F(() => checked((int)d)); F(() => checked((uint)d)); F(() => checked((long)d));
        F(() => (long)checked((ulong)d)); F(() => B((float)d));
        float f = (float)d;
        if (f > -2147483649.0f && f < 2147483648.0f) F(() => (int)f);
        if (f >= -9223372036854775808.0f && f < 9223372036854775808.0f) F(() => (long)f);
        F(() => checked((sbyte)f)); F(() => checked((byte)f)); F(() => checked((int)f)); F(() => checked((uint)f));
        F(() => checked((long)f)); F(() => (long)checked((ulong)f)); F(() => B((double)f));
        Done();
    }

    static int Main()
    {
        Check.Section("from int32");
        foreach (long a in longs)
            FromInt32((int)a);
        Check.Section("from int64");
        foreach (long a in longs)
            FromInt64(a);
        Check.Section("from uint64");
        foreach (ulong a in ulongs)
            FromUInt64(a);
        Check.Section("from double and float");
        foreach (double d in doubles)
            FromDouble(d);
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        0L, -26446190110241992L, -49872356760095734L, 1174942488371677395L, 4464485293667382756L, -9155063281346999469L,
        -6235214384400684240L, -3476954802269802029L, -6503884317231626441L, 5918977585032050003L, -1887152115989194059L, -8959339178664960365L,
        -4710216986087949207L, -341429554058003501L, -510443417289817709L, -6919087027097651908L, -6919087027097651908L, -510443417289817709L,
        -341429554058003501L, 0L, -341429554058003501L, 0L, 0L, -717482261403972601L,
        2779121799437060110L, 2667620762742278215L, -3079934861154221929L, -2634507142919594361L, 325683382718407348L, 8843205628210189463L,
        6932199538294953461L, 6377154956699424711L, -8243751367137617965L, 4982150910637930375L, 1121673723394432200L, -6153875043191835065L,
        7035482097737210055L, 2190948398434390319L, 8009288984249151556L, 7041480827244734343L, 5494709279906222215L, -4859294699868148164L,
        -8323983127273529913L, -7620313733898984277L, 0L, -2401054836956453369L, -664582724947975649L, 4283459983865567047L,
        8613417308752578580L, 736359080035519624L, -792333958083339385L, -3848701590451682569L, -4821217507639040697L, 8980700579475966300L,
        -2592150559014307705L, -3948751034662062189L, -984572374767401913L, 0L, -6426254663128973312L, 1640705542957563904L,
        -4785549120171409408L, -5388357246091863827L, 184872321648896568L, -7353706771943826088L, -7550817939448454304L, 530547781331750254L,
        -1601449276178357997L, 610967026203566302L, -7119944488644580103L, -6656919473478187096L, 665447236088274751L, -2236161417675105130L,
        -7719414664464921325L, 2633114105615257859L, -9183241793225344056L, -8316075069737383049L, 8362477635644816957L, -947415023228631526L,
        2896696656568719840L, -3007435544944340383L, 3154618019115842802L, -6862991331818937073L, 357888297298289019L, -6958253102233703412L,
        2775939786762404395L, 5368872194201403947L, 3067593096693334571L, 3632785936038281771L, 5368872194201403947L, 3067593096693334571L,
        0L,
    };
#endif
}
