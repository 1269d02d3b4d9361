// The security frames of the calling stack as the class library's SecurityFrame gets them: one
// per managed frame, with the Assert, Deny and PermitOnly sets of the frame's method, else of its
// class. Run in the code-access mode; exits 100 when every check holds.
using System;
using System.Reflection;

public class Probe : Sec.ICallback
{
    public object[] stack;
    public object[] frames;

    public object Call()
    {
        stack = (object[]) Program.Security("_GetSecurityStack", 0);
        frames = new object[stack.Length + 1];
        for (int i = 0; i <= stack.Length; i++)
            frames[i] = Program.Security("_GetSecurityFrame", i);
        return null;
    }
}

public static class Program
{
    const BindingFlags Internal = BindingFlags.NonPublic | BindingFlags.Static;
    const BindingFlags Field = BindingFlags.NonPublic | BindingFlags.Instance;
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) {
            failures++;
            Console.WriteLine("FAIL: " + what);
        }
    }

    public static object Security(string name, int skip)
    {
        Type t = typeof(object).Assembly.GetType("System.Security.SecurityFrame");
        return t.GetMethod(name, Internal).Invoke(null, new object[] { skip });
    }

    static object Get(object o, string field)
    {
        return o.GetType().GetField(field, Field).GetValue(o);
    }

    static string Where(object frame)
    {
        MethodInfo m = (MethodInfo) Get(frame, "method");
        return m == null ? "?" : m.DeclaringType.Name + "." + m.Name;
    }

    // A permission entry's set as text ("" when the entry is empty).
    static unsafe string Set(object frame, string which)
    {
        object entry = Get(frame, which);
        IntPtr blob = (IntPtr) Get(entry, "blob");
        int size = (int) Get(entry, "size");
        if (blob == IntPtr.Zero)
            return "";
        char[] text = new char[size];
        for (int i = 0; i < size; i++)
            text[i] = (char) ((byte*) blob)[i];
        return new string(text);
    }

    static void Expect(object[] stack, string where, string assert, string deny, string permitonly)
    {
        object frame = null;
        for (int i = 0; i < stack.Length && frame == null; i++)
            if (stack[i] != null && Where(stack[i]) == where)
                frame = stack[i];
        Check(frame != null, where + " has no frame");
        if (frame == null)
            return;
        string got = Set(frame, "assert") + "/" + Set(frame, "deny") + "/" + Set(frame, "permitonly");
        string want = assert + "/" + deny + "/" + permitonly;
        Check(got == want, where + ": " + got + ", expected " + want);
        Check(Get(frame, "domain") == AppDomain.CurrentDomain, where + ": another domain");
    }

    // The frames are in stack order, then null entries up to a capacity of 6, 12, 24, ...; below
    // the internal call's own frame the single frame at each depth is that entry of the stack,
    // and there is none past the end.
    static void CheckShape(Probe p)
    {
        object[] stack = p.stack;
        int count = 0;
        while (count < stack.Length && stack[count] != null)
            count++;
        for (int i = count; i < stack.Length; i++)
            Check(stack[i] == null, "frame after a null entry at " + i);
        int capacity = 6;
        while (capacity < count)
            capacity *= 2;
        Check(count > 6 && stack.Length == capacity, count + " frames in an array of " + stack.Length);
        // The walk starts at the internal call's own frame.
        Check(Where(stack[0]) == "SecurityFrame._GetSecurityStack", "first frame " + Where(stack[0]));
        Check(p.frames[0] != null && Where(p.frames[0]) == "SecurityFrame._GetSecurityFrame", "first single frame");
        for (int i = 1; i < count; i++) {
            bool same = p.frames[i] != null && Where(p.frames[i]) == Where(stack[i]);
            Check(same, "frame " + i + ": " + (p.frames[i] == null ? "null" : Where(p.frames[i])) + ", stack has " + Where(stack[i]));
        }
        Check(p.frames[count] == null, "a frame past the stack's end");
    }

    static int Main()
    {
        Probe denied = new Probe();
        Sec.Framed.WithDeny(denied);
        Expect(denied.stack, "Framed.WithDeny", "FA", "FD", "");
        Expect(denied.stack, "Program.Main", "", "", "");
        CheckShape(denied);

        Probe own = new Probe();
        Sec.Framed.WithOwnAssert(own);
        Expect(own.stack, "Framed.WithOwnAssert", "MA", "", "MP");
        return failures == 0 ? 100 : 1;
    }
}
