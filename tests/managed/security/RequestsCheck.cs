// The permission requests of an assembly's manifest, read back through the class library's
// Assembly. Exits 100 when every check holds.
using System;
using System.Reflection;

public static class Program
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL: " + what);
        }
    }

    static byte[][] Requests(Assembly a)
    {
        MethodInfo load = typeof(Assembly).GetMethod("LoadAssemblyPermissions", BindingFlags.NonPublic | BindingFlags.Instance);
        return (byte[][]) load.Invoke(a, null);
    }

    static int Main()
    {
        byte[][] r = Requests(typeof(Sec.Requests).Assembly);
        Check(r != null && r.Length == 3, "three requests");
        if (r == null || r.Length != 3)
            return 1;
        byte[] minimum = r[0];
        Check(minimum != null && minimum.Length == 3 && minimum[0] == 0x4D && minimum[1] == 0x49 && minimum[2] == 0x4E,
              "minimum request");
        Check(r[1] == null, "no optional request");
        // 130 bytes: the length takes two bytes in front of the set.
        byte[] refused = r[2];
        Check(refused != null && refused.Length == 130, "refused request length " + (refused == null ? -1 : refused.Length));
        for (int i = 0; refused != null && i < refused.Length; i++)
            if (refused[i] != (byte) (i * 7 + 3)) {
                Check(false, "refused request byte " + i + " is " + refused[i]);
                break;
            }
        // An assembly without requests, and the core library.
        Check(Requests(typeof(Program).Assembly) == null, "the program has requests");
        Check(Requests(typeof(object).Assembly) == null, "the core library has requests");
        return failures == 0 ? 100 : 1;
    }
}
