// A type initialiser that throws: every access raises TypeInitializationException carrying the
// initialiser's exception, and the initialiser runs once.
using System;

static class Log
{
    public static long Trail;
    public static void Step(int s) { Trail = Trail * 10 + s; }
}

class Broken
{
    public static int Value;
    static Broken() { Log.Step(6); if (Log.Trail != 0) throw new InvalidOperationException("broken"); }
}

static class TypeInitFailure
{
    static int Main()
    {
        Check.Section("failing initialiser");
        Log.Trail = 9;
        for (int i = 0; i < 2; i++) {
            try {
                Broken.Value = 1;
                Check.R(0);
            } catch (TypeInitializationException e) {
                Check.R(e.InnerException is InvalidOperationException);
            }
        }
        Check.R(Log.Trail);
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        1L, 1L, 96L,
    };
#endif
}
