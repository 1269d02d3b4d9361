// The security modes seen from managed code. Run with "1" under the CoreCLR test mode (every
// image is checked as platform code), with "0" in no mode; exits 100 when every check holds.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Security;

[SecurityCritical]
public class CriticalBase
{
}

public class TransparentChild : CriticalBase
{
}

[SecuritySafeCritical]
public class SafeCriticalBase
{
}

public class TransparentBase
{
}

[SecuritySafeCritical]
public class SafeCriticalChild : TransparentBase
{
}

public class VirtualBase
{
    [SecurityCritical]
    public virtual void Critical() { }

    public virtual void Plain() { }
}

public class DropsCritical : VirtualBase
{
    public override void Critical() { }
}

public class AddsCritical : VirtualBase
{
    [SecurityCritical]
    public override void Plain() { }
}

[SecurityCritical]
public class Secrets
{
    public static int value = 42;

    public class Inner
    {
    }
}

public class Targets
{
    [SecurityCritical]
    public static void CriticalMethod() { }

    public static void PlainMethod() { }

    static void Hidden() { }
}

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

    static void Expect(string actual, string expected, string what)
    {
        Check(actual == expected, what + ": got \"" + actual + "\", expected \"" + expected + "\"");
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static object MakeTransparentChild() { return new TransparentChild(); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static object MakeSafeCriticalChild() { return new SafeCriticalChild(); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static object MakeDropsCritical() { return new DropsCritical(); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static object MakeAddsCritical() { return new AddsCritical(); }

    // Levels of the classes and their enclosing classes; outside the CoreCLR mode's test switch
    // the program is not platform code and everything is transparent.
    static void CheckLevels(bool coreClr)
    {
        Type[] types = { typeof(CriticalBase), typeof(SafeCriticalBase), typeof(TransparentBase), typeof(Secrets.Inner) };
        int[] levels = { 2, 1, 0, 2 };
        for (int i = 0; i < types.Length; i++) {
            int level = coreClr ? levels[i] : 0;
            Type t = types[i];
            Check(t.IsSecurityCritical == (level > 0) && t.IsSecuritySafeCritical == (level == 1) &&
                  t.IsSecurityTransparent == (level == 0),
                  t.Name + ": critical " + t.IsSecurityCritical + ", safe-critical " + t.IsSecuritySafeCritical +
                  ", transparent " + t.IsSecurityTransparent + ", expected level " + level);
        }
    }

    // The message of the MethodAccessException that invoking the method raises, or null.
    static string InvokeFailure(MethodInfo m)
    {
        try {
            m.Invoke(null, null);
            return null;
        } catch (MethodAccessException e) {
            return e.Message;
        }
    }

    static void CheckInvoke(bool coreClr)
    {
        const BindingFlags all = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static;
        string caller = "Transparent method Program:InvokeFailure (System.Reflection.MethodInfo) cannot invoke ";
        string[] names = { "CriticalMethod", "Hidden", "PlainMethod" };
        string[] failures = { caller + "Critical method Targets:CriticalMethod ().",
                              caller + "private/internal method Targets:Hidden ().", null };
        for (int i = 0; i < names.Length; i++)
            Expect(InvokeFailure(typeof(Targets).GetMethod(names[i], all)), coreClr ? failures[i] : null, "invoking " + names[i]);
    }

    // The message of the TypeLoadException that making the object raises, or null.
    static string LoadFailure(Func<object> make)
    {
        try {
            make();
            return null;
        } catch (TypeLoadException e) {
            return e.Message;
        }
    }

    static int Main(string[] args)
    {
        bool coreClr = args.Length > 0 && args[0] == "1";
        Check(SecurityManager.SecurityEnabled == coreClr, "SecurityEnabled is " + SecurityManager.SecurityEnabled);
        CheckLevels(coreClr);
        CheckInvoke(coreClr);
        if (!coreClr)
            return failures == 0 ? 100 : 1;

        // The failure texts are the classes' own (checked natively); the exception names the type.
        string[] failing = { LoadFailure(MakeTransparentChild), LoadFailure(MakeDropsCritical), LoadFailure(MakeAddsCritical) };
        string[] names = { "TransparentChild", "DropsCritical", "AddsCritical" };
        for (int i = 0; i < failing.Length; i++)
            Check(failing[i] != null && failing[i].IndexOf(names[i]) >= 0, names[i] + " loaded: " + failing[i]);
        Expect(LoadFailure(MakeSafeCriticalChild), null, "safe-critical child of a transparent class");

        FieldInfo field = typeof(Secrets).GetField("value");
        try {
            field.GetValue(null);
            Check(false, "reading a critical field through reflection succeeded");
        } catch (FieldAccessException e) {
            Expect(e.Message, "Transparent method Program:Main (string[]) cannot get or set Critical field Secrets:value.",
                   "critical field");
        }

        Check(Delegate.CreateDelegate(typeof(Action), typeof(Targets).GetMethod("CriticalMethod"), false) == null,
              "delegate on a critical method without throwOnBindFailure");
        Check(Delegate.CreateDelegate(typeof(Action), typeof(Targets).GetMethod("PlainMethod"), false) != null,
              "delegate on a transparent method");
        try {
            Delegate.CreateDelegate(typeof(Action), typeof(Targets).GetMethod("CriticalMethod"), true);
            Check(false, "delegate on a critical method with throwOnBindFailure");
        } catch (ArgumentException e) {
            Check(e.Message.StartsWith("Transparent method Program:Main (string[]) cannot create a delegate on Critical method"),
                  "delegate message: " + e.Message);
        }
        return failures == 0 ? 100 : 1;
    }
}
