// Run in the code-access mode: loading a class whose parent carries an inheritance demand hands
// the demand to the security manager, which grants it. Exits 100 when it did.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Security;

public class Child : Sec.DemandingParent
{
}

public static class Program
{
    static int Demands()
    {
        FieldInfo f = typeof(SecurityManager).GetField("inheritance_demands", BindingFlags.NonPublic | BindingFlags.Static);
        return (int) f.GetValue(null);
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static object Make() { return new Child(); }

    static int Main()
    {
        int before = Demands();
        object o = Make();
        int after = Demands();
        if (!SecurityManager.SecurityEnabled) {
            Console.WriteLine("FAIL: SecurityEnabled is false in the code-access mode");
            return 1;
        }
        if (o == null || after != before + 1) {
            Console.WriteLine("FAIL: inheritance demands " + before + " then " + after);
            return 1;
        }
        return 100;
    }
}
