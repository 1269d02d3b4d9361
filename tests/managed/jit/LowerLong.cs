// Self-checking: 64-bit arithmetic on 32-bit pairs and checked arithmetic. Every case is a table row
// read at run time so that the compiler folds nothing: carries and borrows between the words, the
// bitwise forms, shifts across the word boundary, every relation on pairs that differ only in a low
// word whose sign bit is set, every checked conversion at the edges of each target, and the
// multiplication, division and remainder helpers with their exceptions. Main returns 100, or the
// number of the first failed group (the row is printed).
using System;

static class LowerLong
{
    static readonly long[] binA = { 4294967295L, (-1L), 9223372036854775807L, 2147483648L, (-1L), 4294967296L, 0L, 4294967296L, long.MinValue, 5L, (-1085102596360827121L), (-1085102596360827121L), (-1085102596360827121L), (-1L), (-1L), (-1L), 1311768467463790320L, 1311768467463790320L, 1311768467463790320L, 4294967295L, (-3L), 4294967296L, 4886718345L, long.MinValue, (-1L), (-7L), (-7L), 7L, 7L, 9223372036854775807L, 9223372036854775807L, long.MinValue, long.MinValue, 1099511627776L, 1099511627776L, 123456789012345L, 123456789012345L, (-1L), (-1L), long.MinValue, long.MinValue, (-81985529216486896L), (-81985529216486896L), 3000000026L, 3000000026L, (-9223372030412324863L), (-9223372030412324863L), 9223372032559808513L, 9223372032559808513L, (-1L), (-1L), 1L, 1L, (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L };
    static readonly long[] binB = { 1L, 1L, 1L, 2147483648L, (-1L), 1L, 1L, 4294967297L, 1L, 4294967295L, (-71777214277943296L), (-71777214277943296L), (-71777214277943296L), 2147483648L, 2147483648L, 2147483648L, 0L, 0L, 0L, 4294967295L, 5L, 4294967296L, 40926266145L, (-1L), (-1L), 2L, 2L, (-2L), (-2L), 3L, 3L, 2L, 2L, (-8589934592L), (-8589934592L), 1000L, 1000L, 3L, 3L, 7L, 7L, 4294967296L, 4294967296L, 1000000007L, 1000000007L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 1L, 1L, 1L, 31L, 31L, 31L, 32L, 32L, 32L, 33L, 33L, 33L, 63L, 63L, 63L, 0L, 0L, 0L, 1L, 1L, 1L, 31L, 31L, 31L, 32L, 32L, 32L, 33L, 33L, 33L, 63L, 63L, 63L };
    static readonly long[] binR = { 4294967296L, 0L, long.MinValue, 4294967296L, (-2L), 4294967295L, (-1L), (-1L), 9223372036854775807L, (-4294967290L), (-1152657621563539456L), (-4222189075230961L), 1148435432488308495L, 2147483648L, (-1L), (-2147483649L), 0L, 1311768467463790320L, 1311768467463790320L, (-8589934591L), (-15L), 0L, (-2919049247681137751L), long.MinValue, 1L, (-3L), (-1L), (-3L), 1L, 3074457345618258602L, 1L, (-4611686018427387904L), 0L, (-128L), 0L, 123456789012L, 345L, 6148914691236517205L, 0L, 1317624576693539401L, 1L, 4275878552L, 1985229328L, 3L, 5L, 9223372030412324863L, 9223372030412324862L, (-9223372032559808513L), (-9223372032559808514L), 1L, 0L, (-1L), (-2L), (-9223372030412324863L), (-9223372030412324863L), (-9223372030412324863L), 12884901890L, (-4611686015206162432L), 4611686021648613376L, (-4611686016279904256L), (-4294967293L), 4294967299L, (-9223372032559808512L), (-2147483647L), 2147483649L, 8589934592L, (-1073741824L), 1073741824L, long.MinValue, (-1L), 1L, 1311768467463790321L, 1311768467463790321L, 1311768467463790321L, 2623536934927580642L, 655884233731895160L, 655884233731895160L, 5575015952065495040L, 610839793L, 610839793L, (-7296712169578561536L), 305419896L, 305419896L, 3853319734552428544L, 152709948L, 152709948L, long.MinValue, 0L, 0L };
    static readonly int[] binOp = { 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 5, 5, 5, 5, 5, 5, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 8, 9, 10, 11, 10, 11, 10, 11, 10, 11, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14 };
    static readonly long[] cmpA = { 2147483648L, 2147483647L, 2147483648L, (-2147483648L), (-9223372034707292160L), 9223372034707292160L };
    static readonly long[] cmpB = { 2147483647L, 2147483648L, 2147483648L, (-2147483649L), (-9223372034707292161L), 9223372034707292160L };
    static readonly int[] cmpMask = { 818, 206, 681, 818, 818, 681 };
    static readonly int[] convKind = { 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3 };
    static readonly long[] convValue = { (-129L), (-128L), 127L, 128L, 255L, 256L, (-1L), 127L, 128L, 255L, 256L, 4294967295L, 2147483648L, (-129L), (-128L), 127L, 128L, 255L, 256L, (-1L), 2147483648L, 4294967296L, 127L, 128L, 255L, 256L, (-1L), 2147483648L, 4294967296L, long.MinValue };
    static readonly int[] convFits = { 84, 85, 255, 254, 254, 252, 85, 255, 254, 254, 252, 224, 224, 84, 85, 255, 254, 254, 252, 85, 224, 192, 255, 254, 254, 252, 128, 224, 192, 128 };
    static readonly int[] ovfOp = { 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5 };
    static readonly long[] ovfA = { 9223372036854775807L, long.MinValue, 2147483647L, long.MinValue, 0L, 5L, 4294967296L, 4294967296L, (-4294967296L), 3037000500L, (-1L), (-1L), 4294967295L, 0L, 4294967296L, 4294967296L, 4294967295L };
    static readonly long[] ovfB = { 1L, (-1L), 1L, 1L, long.MinValue, 7L, 2147483648L, (-2147483648L), 2147483648L, 3037000500L, long.MinValue, 1L, 1L, 1L, 1L, 4294967296L, 4294967297L };
    static readonly bool[] ovfThrows = { true, true, false, true, true, false, true, false, false, true, true, true, false, true, false, true, false };
    static readonly long[] ovfR = { 0L, 0L, 2147483648L, 0L, 0L, (-2L), 0L, long.MinValue, long.MinValue, 0L, 0L, 0L, 4294967296L, 0L, 4294967295L, 0L, (-1L) };

    static int failedRow = -1;

    static long Binary(int op, long a, long b)
    {
        switch (op) {
        case 0: return a + b;
        case 1: return a - b;
        case 2: return a & b;
        case 3: return a | b;
        case 4: return a ^ b;
        case 5: return a * b;
        case 6: return a / b;
        case 7: return a % b;
        case 8: return (long)((ulong)a / (ulong)b);
        case 9: return (long)((ulong)a % (ulong)b);
        case 10: return -a;
        case 11: return ~a;
        case 12: return a << (int)b;
        case 13: return a >> (int)b;
        default: return (long)((ulong)a >> (int)b);
        }
    }

    static int Arithmetic()
    {
        for (int i = 0; i < binOp.Length; i++)
            if (Binary(binOp[i], binA[i], binB[i]) != binR[i]) {
                failedRow = i;
                return 1;
            }
        return 0;
    }

    // The relations as values (the compare-and-set forms) and as branches.
    static int Relations(long a, long b)
    {
        ulong ua = (ulong)a, ub = (ulong)b;
        bool[] r = { a == b, a != b, a < b, a <= b, a > b, a >= b, ua < ub, ua <= ub, ua > ub, ua >= ub };
        int mask = 0;
        for (int i = 0; i < r.Length; i++)
            if (r[i])
                mask |= 1 << i;
        return mask;
    }

    static int Branches(long a, long b)
    {
        ulong ua = (ulong)a, ub = (ulong)b;
        int mask = 0;
        if (a == b) mask |= 1;
        if (a != b) mask |= 2;
        if (a < b) mask |= 4;
        if (a <= b) mask |= 8;
        if (a > b) mask |= 16;
        if (a >= b) mask |= 32;
        if (ua < ub) mask |= 64;
        if (ua <= ub) mask |= 128;
        if (ua > ub) mask |= 256;
        if (ua >= ub) mask |= 512;
        return mask;
    }

    static int Compares()
    {
        for (int i = 0; i < cmpA.Length; i++) {
            failedRow = i;
            if (Relations(cmpA[i], cmpB[i]) != cmpMask[i])
                return 2;
            if (Branches(cmpA[i], cmpB[i]) != cmpMask[i])
                return 3;
        }
        return 0;
    }

    static long FromInt(int t, int v)
    {
        checked {
            switch (t) {
            case 0: return (sbyte)v;
            case 1: return (byte)v;
            case 2: return (short)v;
            case 3: return (ushort)v;
            case 4: return (int)v;
            case 5: return (uint)v;
            case 6: return (long)v;
            default: return unchecked((long)checked((ulong)v));
            }
        }
    }

    static long FromUInt(int t, uint v)
    {
        checked {
            switch (t) {
            case 0: return (sbyte)v;
            case 1: return (byte)v;
            case 2: return (short)v;
            case 3: return (ushort)v;
            case 4: return (int)v;
            case 5: return (uint)v;
            case 6: return (long)v;
            default: return unchecked((long)checked((ulong)v));
            }
        }
    }

    static long FromLong(int t, long v)
    {
        checked {
            switch (t) {
            case 0: return (sbyte)v;
            case 1: return (byte)v;
            case 2: return (short)v;
            case 3: return (ushort)v;
            case 4: return (int)v;
            case 5: return (uint)v;
            case 6: return (long)v;
            default: return unchecked((long)checked((ulong)v));
            }
        }
    }

    static long FromULong(int t, ulong v)
    {
        checked {
            switch (t) {
            case 0: return (sbyte)v;
            case 1: return (byte)v;
            case 2: return (short)v;
            case 3: return (ushort)v;
            case 4: return (int)v;
            case 5: return (uint)v;
            case 6: return (long)v;
            default: return unchecked((long)v);
            }
        }
    }

    static long Convert(int kind, int t, long v)
    {
        switch (kind) {
        case 0: return FromInt(t, (int)v);
        case 1: return FromUInt(t, (uint)v);
        case 2: return FromLong(t, v);
        default: return FromULong(t, (ulong)v);
        }
    }

    static int Conversions()
    {
        for (int i = 0; i < convKind.Length; i++)
            for (int t = 0; t < 8; t++) {
                failedRow = i * 8 + t;
                bool fits = (convFits[i] & (1 << t)) != 0;
                try {
                    if (Convert(convKind[i], t, convValue[i]) != convValue[i] || !fits)
                        return 4;
                } catch (OverflowException) {
                    if (fits)
                        return 5;
                }
            }
        return 0;
    }

    static long Checked(int op, long a, long b)
    {
        checked {
            switch (op) {
            case 0: return a + b;
            case 1: return a - b;
            case 2: return a * b;
            case 3: return unchecked((long)checked(unchecked((ulong)a) + unchecked((ulong)b)));
            case 4: return unchecked((long)checked(unchecked((ulong)a) - unchecked((ulong)b)));
            default: return unchecked((long)checked(unchecked((ulong)a) * unchecked((ulong)b)));
            }
        }
    }

    static int CheckedArithmetic()
    {
        for (int i = 0; i < ovfOp.Length; i++) {
            failedRow = i;
            try {
                if (Checked(ovfOp[i], ovfA[i], ovfB[i]) != ovfR[i] || ovfThrows[i])
                    return 6;
            } catch (OverflowException) {
                if (!ovfThrows[i])
                    return 7;
            }
        }
        return 0;
    }

    static long minValue = long.MinValue, minusOne = -1, zero = 0;

    static int Exceptions()
    {
        failedRow = 0;
        try {
            long q = minValue / minusOne;
            return 8;
        } catch (ArithmeticException) {
        }
        failedRow = 1;
        try {
            long q = minValue / zero;
            return 9;
        } catch (DivideByZeroException) {
        }
        failedRow = 2;
        try {
            long q = minValue % zero;
            return 10;
        } catch (DivideByZeroException) {
        }
        failedRow = 3;
        try {
            ulong q = (ulong)minValue / (ulong)zero;
            return 11;
        } catch (DivideByZeroException) {
        }
        return 0;
    }

    static int Main()
    {
        int r = Arithmetic();
        if (r == 0) r = Compares();
        if (r == 0) r = Conversions();
        if (r == 0) r = CheckedArithmetic();
        if (r == 0) r = Exceptions();
        if (r != 0) {
            Console.WriteLine("failed case " + r.ToString() + " row " + failedRow.ToString());
            return r;
        }
        return 100;
    }
}
