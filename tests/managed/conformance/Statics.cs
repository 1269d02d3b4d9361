// Static fields and type initialisers: fields of every size, a static constructor's run at the
// first access (and only then), initialisation order across classes and cycles, and one run per
// generic instantiation.
using System;

static class Log
{
    public static long Trail;
    public static void Step(int s) { Trail = Trail * 10 + s; }
}

struct Triple
{
    public long A;
    public int B;
    public byte C;
}

static class Fields
{
    public static byte U1 = 200;
    public static short I2 = -3;
    public static int I4;
    public static long I8 = 1L << 50;
    public static double R8 = 0.25;
    public static float R4 = -1.5f;
    public static string S = "static";
    public static Triple T;
    public static readonly int[] Table = { 1, 2, 3 };
}

class Precise
{
    public static int Value;
    static Precise() { Log.Step(1); Value = 42; }
    public static void Touch() { Log.Step(2); }
}

class First
{
    public static int A;
    static First() { Log.Step(3); A = Second.B + 1; }
}

class Second
{
    public static int B;
    static Second() { Log.Step(4); B = First.A + 10; }
}

class PerInstantiation<T>
{
    public static int Runs;
    public static string Name;
    static PerInstantiation() { Runs++; Name = typeof(T).Name; Log.Step(5); }
}

static class Statics
{
    static int Main()
    {
        Check.Section("fields");
        Fields.I4 += 7;
        Fields.T.A = -1;
        Fields.T.B = 2;
        Fields.T.C = 3;
        Fields.T.A <<= 4;
        Check.R(Fields.U1);
        Check.R(Fields.I2);
        Check.R(Fields.I4);
        Check.R(Fields.I8);
        Check.R(Fields.R8);
        Check.R(Fields.R4);
        Check.R(Fields.S.Length);
        Check.R(Fields.T.A * 100 + Fields.T.B * 10 + Fields.T.C);
        Check.R(Fields.Table[2]);
        Check.Section("initialisers");
        Log.Trail = 0;
        Precise.Touch();
        Check.R(Log.Trail);
        Check.R(Precise.Value);
        Check.R(Log.Trail);
        Log.Trail = 0;
        Check.R(First.A * 100 + Second.B);
        Check.R(Log.Trail);
        Log.Trail = 0;
        Check.R(PerInstantiation<int>.Runs + PerInstantiation<string>.Runs + PerInstantiation<int>.Runs);
        Check.R(PerInstantiation<long>.Name.Length);
        Check.R(Log.Trail);
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        200L, -3L, 7L, 1125899906842624L, 4598175219545276416L, -1077936128L,
        6L, -1577L, 3L, 12L, 42L, 12L,
        1110L, 34L, 3L, 5L, 555L,
    };
#endif
}
