// Exceptions thrown and caught across frames, finally blocks, filters, inner exceptions and
// ToString. Returns 100, or the number of the first failed case.
using System;
using System.Collections.Generic;

class MyException : Exception
{
    public int Code;
    public MyException(int code, string message, Exception inner) : base(message, inner) { Code = code; }
}

static class Program
{
    static List<string> log = new List<string>();

    static void Deep(int depth)
    {
        try {
            if (depth == 0)
                throw new MyException(7, "bottom", null);
            Deep(depth - 1);
        } finally {
            log.Add("f" + depth.ToString());
        }
    }

    static int Divide(int a, int b)
    {
        return a / b;
    }

    static int AcrossFrames()
    {
        try {
            Deep(3);
            return 1;
        } catch (MyException e) {
            if (e.Code != 7 || e.Message != "bottom") return 2;
        }
        if (String.Join(",", log.ToArray()) != "f0,f1,f2,f3") return 3;
        return 0;
    }

    static int RuntimeRaised()
    {
        object[] cases = new object[6];
        try { Divide(1, 0); } catch (DivideByZeroException e) { cases[0] = e; }
        try { string s = null; int n = s.Length; } catch (NullReferenceException e) { cases[1] = e; }
        try { int[] a = new int[2]; a[2] = 1; } catch (IndexOutOfRangeException e) { cases[2] = e; }
        try { object o = "x"; int n = (int)o; } catch (InvalidCastException e) { cases[3] = e; }
        try { checked { int m = int.MaxValue; m++; } } catch (OverflowException e) { cases[4] = e; }
        try { object[] a = new string[1]; a[0] = 1; } catch (ArrayTypeMismatchException e) { cases[5] = e; }
        for (int i = 0; i < cases.Length; i++)
            if (cases[i] == null) return 10 + i;
        return 0;
    }

    static int Filters()
    {
        int seen = 0;
        for (int code = 1; code <= 3; code++) {
            try {
                throw new MyException(code, "c", null);
            } catch (MyException e) when (e.Code == 2) {
                seen += 10;
            } catch (MyException) {
                seen += 1;
            }
        }
        return seen == 12 ? 0 : 20;
    }

    static int Nested()
    {
        int state = 0;
        try {
            try {
                throw new InvalidOperationException("inner");
            } catch (InvalidOperationException e) {
                state = 1;
                throw new ArgumentException("outer", "p", e);
            } finally {
                state += 10;
            }
        } catch (ArgumentException e) {
            if (state != 11) return 30;
            if (!(e.InnerException is InvalidOperationException)) return 31;
            if (e.ParamName != "p") return 32;
            if (e.GetBaseException().Message != "inner") return 33;
        }
        // A rethrow keeps the same object.
        Exception first = null;
        try {
            try {
                throw new NotSupportedException("n");
            } catch (Exception e) {
                first = e;
                throw;
            }
        } catch (Exception e) {
            if (!ReferenceEquals(e, first)) return 34;
        }
        return 0;
    }

    static int Texts()
    {
        var e = new MyException(1, "top", new InvalidOperationException("root"));
        string t = e.ToString();
        if (!t.StartsWith("MyException: top" + Environment.NewLine + " ---> System.InvalidOperationException: root")) return 40;
        if (t.IndexOf("--- End of inner exception stack trace ---") < 0) return 44;
        // The runtime writes `message` itself after the parameterless constructor: Message is the field.
        if (new Exception().Message != null) return 41;
        if (new KeyNotFoundException().Message == null) return 42;
        string withoutMessage = new Exception(null).ToString();
        if (withoutMessage != "System.Exception") return 43;
        return 0;
    }

    static int Main()
    {
        int r;
        if ((r = AcrossFrames()) != 0) return r;
        if ((r = RuntimeRaised()) != 0) return r;
        if ((r = Filters()) != 0) return r;
        if ((r = Nested()) != 0) return r;
        if ((r = Texts()) != 0) return r;
        return 100;
    }
}
