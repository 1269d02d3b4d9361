// Self-checking: switch with negative, huge and in-range indices, and the order in which
// finally handlers run when leave crosses several of them. Main returns 100 on success.
using System;

class ControlFlow
{
    static int Pick(int i)
    {
        switch (i) {
        case 0: return 10;
        case 1: return 11;
        case 2: return 12;
        case 3: return 13;
        case 4: return 14;
        default: return -1;
        }
    }

    static string trace = "";

    static int NestedFinally(int stop)
    {
        int i = 0;
        try {
            try {
                try {
                    for (i = 0; i < 10; i++)
                        if (i == stop)
                            goto done;
                } finally {
                    trace += "a";
                }
            } finally {
                trace += "b";
            }
            trace += "x";
        } finally {
            trace += "c";
        }
    done:
        trace += "d";
        return i;
    }

    static int Fail(int code)
    {
        Console.WriteLine("failed " + code);
        return code;
    }

    static int Main()
    {
        if (Pick(0) != 10 || Pick(4) != 14 || Pick(2) != 12)
            return Fail(1);
        if (Pick(-1) != -1 || Pick(5) != -1 || Pick(int.MinValue) != -1 || Pick(int.MaxValue) != -1)
            return Fail(2);
        if (NestedFinally(3) != 3 || trace != "abcd")
            return Fail(3);
        trace = "";
        if (NestedFinally(20) != 10 || trace != "abxcd")
            return Fail(4);
        long sum = 0;
        for (int k = -3; k < 8; k++)
            sum += Pick(k);
        if (sum != 10 + 11 + 12 + 13 + 14 - 6)
            return Fail(5);
        return 100;
    }
}
