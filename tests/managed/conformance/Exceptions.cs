// Exceptions: catch by type and order, finally on every exit (normal, return, break, throw),
// filters (their order against inner finally blocks, a filter that throws), rethrow, nested
// handlers, throws across frames, and the exceptions generated code raises itself.
using System;

class AppException : Exception
{
    public readonly int Code;
    public AppException(int code) : base("app " + code.ToString()) { Code = code; }
}

class SubException : AppException
{
    public SubException(int code) : base(code) { }
}

static class Exceptions
{
    static long trail;

    static void T(int step) { trail = trail * 10 + step; }

    static void Thrower(int kind)
    {
        switch (kind) {
        case 0: throw new AppException(1);
        case 1: throw new SubException(2);
        case 2: throw new InvalidOperationException();
        case 3: { object o = null; o.GetHashCode(); break; }
        case 4: { int z = kind - 4; T(10 / z); break; }
        case 5: { int big = int.MaxValue; T(checked(big + kind)); break; }
        case 6: { object o = "s"; T(((AppException)o).Code); break; }
        case 7: { int[] a = new int[2]; T(a[kind]); break; }
        case 8: { long z = kind - 8; T((int)(100L % z)); break; }
        case 9: { double d = 1e20; T(checked((int)d)); break; }
        }
    }

    static int Classify(int kind)
    {
        try {
            Thrower(kind);
            return 0;
        } catch (SubException e) {
            return 100 + e.Code;
        } catch (AppException e) {
            return 200 + e.Code;
        } catch (NullReferenceException) {
            return 3;
        } catch (DivideByZeroException) {
            return 4;
        } catch (OverflowException) {
            return 5;
        } catch (InvalidCastException) {
            return 6;
        } catch (IndexOutOfRangeException) {
            return 7;
        } catch (Exception e) {
            return e is InvalidOperationException ? 8 : 9;
        }
    }

    static int FinallyReturn()
    {
        try {
            T(1);
            return 5;
        } finally {
            T(2);
        }
    }

    static void FinallyLoop()
    {
        for (int i = 0; i < 4; i++) {
            try {
                if (i == 1)
                    continue;
                if (i == 3)
                    break;
                T(3);
            } finally {
                T(4);
            }
        }
    }

    static bool Filter(int step, bool result)
    {
        T(step);
        return result;
    }

    static void FilterOrder()
    {
        try {
            try {
                T(1);
                throw new AppException(7);
            } finally {
                T(3);
            }
        } catch (AppException e) when (Filter(2, e.Code == 7)) {
            T(4);
        }
    }

    static int FilterThrows()
    {
        try {
            throw new AppException(1);
        } catch (AppException) when (((string)null).Length > 0) {
            return 1;
        } catch (AppException) {
            return 2;
        }
    }

    static int Rethrow()
    {
        try {
            try {
                throw new SubException(9);
            } catch (AppException) {
                T(5);
                throw;
            }
        } catch (SubException e) {
            return e.Code;
        }
    }

    static int Nested(int depth)
    {
        try {
            if (depth == 0)
                throw new AppException(0);
            return Nested(depth - 1) + 1;
        } catch (AppException e) when (e.Code < 3) {
            throw new AppException(e.Code + 1);
        } finally {
            T(depth % 10);
        }
    }

    static int ThrowInFinally()
    {
        try {
            try {
                throw new AppException(1);
            } finally {
                throw new AppException(2);
            }
        } catch (AppException e) {
            return e.Code;
        }
    }

    static int Main()
    {
        Check.Section("classification");
        for (int k = 0; k < 11; k++)
            Check.R(Classify(k));
        Check.Section("finally");
        trail = 0;
        Check.R(FinallyReturn());
        FinallyLoop();
        Check.R(trail);
        Check.Section("filters");
        trail = 0;
        FilterOrder();
        Check.R(trail);
        Check.R(FilterThrows());
        Check.Section("rethrow and nesting");
        trail = 0;
        Check.R(Rethrow());
        Check.R(trail);
        trail = 0;
        Check.Try(() => Nested(5));
        Check.R(trail);
        Check.R(ThrowInFinally());
        Check.Section("messages");
        try {
            Thrower(0);
        } catch (Exception e) {
            Check.R(e.Message.Length);
            Check.R(e.GetType() == typeof(AppException));
        }
        int caught = 0;
        for (int i = 0; i < 1000; i++) {
            try {
                Thrower(i % 8);
            } catch (Exception) {
                caught++;
            }
        }
        Check.R(caught);
        return Check.Verify(Expected);
    }

#if GENERATE
    static readonly long[] Expected = null;
#else
    static readonly long[] Expected = {
        201L, 102L, 8L, 3L, 4L, 5L,
        6L, 7L, 4L, 5L, 0L, 5L,
        12344344L, 1234L, 2L, 9L, 5L, -1000000L,
        12345L, 2L, 5L, 1L, 1000L,
    };
#endif
}
