// The results table every conformance program fills: each case records one value; at the end the
// values are compared with the expected table, and the first differing case is printed and its
// section's number returned (100: all equal). The expected tables come from the SDK's runtime:
// compiled with -define:GENERATE against its reference assemblies and run by `dotnet`, a program
// prints its table instead of checking it.
using System;
using System.Runtime.InteropServices;

[StructLayout(LayoutKind.Explicit)]
struct Bits64
{
    [FieldOffset(0)] public double D;
    [FieldOffset(0)] public long L;
    [FieldOffset(0)] public float F;
    [FieldOffset(0)] public int I;
}

static class Check
{
    static readonly long[] got = new long[4096];
    static readonly int[] sectionStart = new int[100];
    static readonly string[] sectionName = new string[100];
    static int count, sections;

    public static void Section(string name)
    {
        sectionStart[sections] = count;
        sectionName[sections++] = name;
    }

    public static void R(long v) { got[count++] = v; }
    public static void R(bool v) { R(v ? 1L : 0L); }

    public static void R(double d)
    {
        Bits64 b = new Bits64();
        b.D = d;
        R(b.L);
    }

    public static void R(float f)
    {
        Bits64 b = new Bits64();
        b.F = f;
        R((long)b.I);
    }

    // Runs f; records its value, or the kind of exception it threw (the failing type named in a
    // comment next to each code).
    public static void Try(Func<long> f)
    {
        try {
            R(f());
        } catch (OverflowException) {
            R(-1000001);
        } catch (DivideByZeroException) {
            R(-1000002);
        } catch (NullReferenceException) {
            R(-1000003);
        } catch (IndexOutOfRangeException) {
            R(-1000004);
        } catch (InvalidCastException) {
            R(-1000005);
        } catch (ArrayTypeMismatchException) {
            R(-1000006);
        } catch (ArithmeticException) {
            R(-1000007);
        } catch (Exception) {
            R(-1000000);
        }
    }

    public static int Verify(long[] expected)
    {
#if GENERATE
        Console.Write("    static readonly long[] Expected = {");
        for (int i = 0; i < count; i++)
            Console.Write((i % 6 == 0 ? "\n        " : " ") + got[i].ToString() + "L,");
        Console.WriteLine("\n    };");
        return 100;
#else
        if (expected.Length != count) {
            Console.WriteLine("ran " + count.ToString() + " cases, the table has " + expected.Length.ToString());
            return 99;
        }
        for (int i = 0; i < count; i++) {
            if (got[i] == expected[i])
                continue;
            int s = 0;
            while (s + 1 < sections && sectionStart[s + 1] <= i)
                s++;
            Console.WriteLine("section " + (s + 1).ToString() + " (" + sectionName[s] + "), case " +
                              (i - sectionStart[s]).ToString() + ": got " + got[i].ToString() +
                              ", expected " + expected[i].ToString());
            return s + 1;
        }
        return 100;
#endif
    }
}
