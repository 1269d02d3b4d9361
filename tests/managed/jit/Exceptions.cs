// Self-checking: throw and catch in one frame and across many frames, catch by exact and base
// class, nested try, finally order, filters, rethrow, and exceptions raised by generated
// checks. Main returns 100, or the number of the first failed case.
using System;

class MyException : Exception
{
    public int code;
    public MyException(int code) : base("my") { this.code = code; }
}

class Exceptions
{
    static int[] order = new int[8];
    static int next;

    static void Note(int x) { order[next++] = x; }

    static void ThrowAt(int depth)
    {
        if (depth == 0)
            throw new MyException(depth + 7);
        ThrowAt(depth - 1);
    }

    static int FinallyOrder()
    {
        next = 0;
        try {
            try {
                Note(1);
                throw new InvalidOperationException("x");
            } finally {
                Note(2);
            }
        } catch (InvalidOperationException) {
            Note(3);
        } finally {
            Note(4);
        }
        return order[0] * 1000 + order[1] * 100 + order[2] * 10 + order[3];
    }

    static int Filter(int code)
    {
        try {
            throw new MyException(code);
        } catch (MyException e) when (e.code == 1) {
            return 10;
        } catch (MyException e) when (e.code == 2) {
            return 20;
        } catch (Exception) {
            return 30;
        }
    }

    static Exception Rethrow()
    {
        Exception first = new MyException(3);
        try {
            try {
                throw first;
            } catch (MyException) {
                throw;
            }
        } catch (Exception e) {
            return e;
        }
    }

    static int Main()
    {
        try { throw new MyException(1); } catch (MyException e) { if (e.code != 1) return 1; }
        for (int depth = 1; depth <= 20; depth++) {
            try { ThrowAt(depth); return 2; } catch (MyException e) { if (e.code != 7) return 3; }
        }
        try { ThrowAt(3); } catch (Exception e) { if (!(e is MyException)) return 4; }
        if (FinallyOrder() != 1234) return 5;
        if (Filter(1) != 10 || Filter(2) != 20 || Filter(3) != 30) return 6;
        Exception r = Rethrow();
        if (!(r is MyException) || ((MyException)r).code != 3) return 7;
        int big = int.MaxValue;
        try { big = checked(big + 1); return 8; } catch (OverflowException) { }
        int[] arr = new int[3];
        try { arr[3] = 1; return 9; } catch (IndexOutOfRangeException) { }
        try {
            try { throw new MyException(5); } finally { Note(6); }
        } catch (MyException e) {
            if (e.code != 5) return 10;
        }
        return 100;
    }
}
