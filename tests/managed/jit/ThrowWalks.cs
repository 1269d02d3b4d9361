// Throws taken many times over the same frames, so that the walk's caches are warm, each checked
// against what must run: finally blocks in order, the right one of several catch clauses, filters
// between, handlers more frames up than the search remembers, a throw out of a finally, and the
// trace the caught exception reports. Returns 100 when all hold.
using System;

class CodeException : Exception
{
    public readonly int Code;

    public CodeException(int code) { Code = code; }
}

class OtherException : Exception
{
}

public static class ThrowWalks
{
    static string log = "";

    static int Thrower(int kind)
    {
        if (kind == 0)
            throw new CodeException(7);
        if (kind == 1)
            throw new OtherException();
        return kind;
    }

    static int Middle(int kind)
    {
        try {
            return Thrower(kind) + 1;
        } finally {
            log += "m";
        }
    }

    static int Outer(int kind)
    {
        // Callee-saved registers live across the call, so the unwinding must restore them.
        int a = kind * 3, b = kind + 11, c = kind ^ 5;
        try {
            return Middle(kind) + a + b + c;
        } finally {
            log += "o";
        }
    }

    // Several catch clauses: the walk must pick the one the type test picks.
    static int Pick(int kind)
    {
        try {
            return Outer(kind);
        } catch (OtherException) {
            return -2;
        } catch (CodeException e) {
            return -100 - e.Code;
        }
    }

    static bool Note(string s)
    {
        log += s;
        return false;
    }

    // A filter that declines runs between the two passes; the catch further up takes it.
    static int Filtered(int kind)
    {
        try {
            return Outer(kind);
        } catch (Exception) when (Note("f")) {
            return -1;
        }
    }

    // depth frames each with a finally, the catch above them all.
    static int Deep(int depth)
    {
        try {
            if (depth == 0)
                throw new CodeException(depth);
            return Deep(depth - 1);
        } finally {
            log += (char)('a' + depth);
        }
    }

    static int ReplacedInFinally()
    {
        try {
            try {
                Thrower(1);
            } finally {
                throw new CodeException(3);
            }
        } catch (OtherException) {
            return 1;
        } catch (CodeException e) {
            return e.Code;
        }
        return 0;
    }

    static int Rethrow(int kind)
    {
        try {
            return Outer(kind);
        } catch (CodeException) {
            log += "r";
            throw;
        }
    }

    public static int Main()
    {
        for (int i = 0; i < 300; i++) {
            int kind = i % 3;
            log = "";
            int r = Pick(kind);
            int want = kind == 0 ? -107 : kind == 1 ? -2 : kind + 1 + kind * 3 + kind + 11 + (kind ^ 5);
            if (r != want || log != "mo")
                return 1;

            log = "";
            try {
                Filtered(kind == 2 ? 0 : kind);
                return 2;
            } catch (Exception e) {
                if (log != "fmo" || (kind == 1) != (e is OtherException))
                    return 3;
            }

            log = "";
            try {
                Deep(12);
                return 4;
            } catch (CodeException e) {
                if (e.Code != 0 || log != "abcdefghijklm")
                    return 5;
            }

            if (ReplacedInFinally() != 3)
                return 6;

            log = "";
            try {
                Rethrow(0);
                return 7;
            } catch (CodeException e) {
                if (e.Code != 7 || log != "mor")
                    return 8;
            }
        }

        // The trace of a caught exception, read after all those throws, names its frames
        // innermost first.
        try {
            Pick(1);
            Outer(1);
            return 9;
        } catch (OtherException e) {
            string t = e.StackTrace;
            int thrower = t.IndexOf("Thrower"), middle = t.IndexOf("Middle"), outer = t.IndexOf("Outer");
            if (thrower < 0 || middle < thrower || outer < middle || t.IndexOf("Pick") >= 0)
                return 10;
        }
        return 100;
    }
}
