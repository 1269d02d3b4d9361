// Self-checking: unboxing only matches the exact type (a boxed long as int throws
// InvalidCastException; with "--debug=casts", given as the first program argument too, its
// message names both types), unboxing null throws NullReferenceException, Nullable boxes to its
// value or null and unboxes from either, and thread statics and ThreadLocal<int> hold one value
// per thread. Each failed case returns its number.
using System;
using System.Threading;

static class Unbox
{
    [ThreadStatic] static int perThread;
    static ThreadLocal<int> local = new ThreadLocal<int>();

    static int Check(bool ok, int caseNo)
    {
        if (!ok)
            Console.WriteLine("failed: " + caseNo);
        return ok ? 0 : caseNo;
    }

    static string UnboxLongAsInt(object o)
    {
        try {
            return ((int)o).ToString();
        } catch (InvalidCastException e) {
            return "ICE:" + e.Message;
        } catch (NullReferenceException) {
            return "NRE";
        }
    }

    static bool Nullables()
    {
        int? some = 5;
        int? none = null;
        object boxedSome = some;
        object boxedNone = none;
        if (boxedNone != null || !(boxedSome is int) || (int)boxedSome != 5)
            return false;
        int? back = (int?)boxedSome;
        int? backNone = (int?)boxedNone;
        object plain = 9;
        int? fromPlain = (int?)plain;
        return back.HasValue && back.Value == 5 && !backNone.HasValue && fromPlain == 9 && boxedSome is int?;
    }

    static bool PerThreadValues()
    {
        perThread = 1;
        local.Value = 10;
        int seenStatic = -1, seenLocal = -1, setStatic = -1, setLocal = -1;
        Thread t = new Thread(() => {
            seenStatic = perThread;
            seenLocal = local.Value;
            perThread = 2;
            local.Value = 20;
            setStatic = perThread;
            setLocal = local.Value;
        });
        t.Start();
        t.Join();
        return seenStatic == 0 && seenLocal == 0 && setStatic == 2 && setLocal == 20 && perThread == 1 &&
               local.Value == 10;
    }

    static int Main(string[] args)
    {
        bool named = args.Length > 0 && args[0] == "--debug=casts";
        object boxedLong = 7L;
        string r = UnboxLongAsInt(boxedLong);
        int bad = 0;
        bad |= Check(r.StartsWith("ICE:"), 1);
        if (named)
            bad |= Check(r == "ICE:Unable to cast object of type 'System.Int64' to type 'System.Int32'.", 2);
        bad |= Check(UnboxLongAsInt(null) == "NRE", 3);
        bad |= Check(UnboxLongAsInt(42) == "42", 4);
        bad |= Check(Nullables(), 5);
        bad |= Check(PerThreadValues(), 6);
        return bad == 0 ? 100 : bad;
    }
}
