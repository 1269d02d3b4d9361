// Differential: isinst and castclass of every object in a table against every target type, one
// boolean per case: class depths 1 to 8 and a sealed leaf, strings, arrays with covariance and
// int/uint identity, interfaces (inherited, through an interface's base, generic with covariance
// and on arrays), boxed ints and longs under unbox.any, and null.
using System;
using System.Collections;
using System.Collections.Generic;

interface IBase { }
interface IDerived : IBase { }

class C1 { }
class C2 : C1, IDerived { }
class C3 : C2 { }
class C4 : C3 { }
class C5 : C4 { }
class C6 : C5 { }
class C7 : C6 { }
class C8 : C7 { }
sealed class S : C4 { }

class CastMatrix
{
    const int Targets = 23;

    static readonly string[] targetNames = {
        "object", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "S", "string",
        "string[]", "int[]", "uint[]", "object[]", "C1[]", "C4[]", "Array",
        "IBase", "IDerived", "IEnumerable<object>", "IList<C1>", "IEnumerable" };

    static bool Is(object o, int t)
    {
        switch (t) {
        case 0: return o is object;
        case 1: return o is C1;
        case 2: return o is C2;
        case 3: return o is C3;
        case 4: return o is C4;
        case 5: return o is C5;
        case 6: return o is C6;
        case 7: return o is C7;
        case 8: return o is C8;
        case 9: return o is S;
        case 10: return o is string;
        case 11: return o is string[];
        case 12: return o is int[];
        case 13: return o is uint[];
        case 14: return o is object[];
        case 15: return o is C1[];
        case 16: return o is C4[];
        case 17: return o is Array;
        case 18: return o is IBase;
        case 19: return o is IDerived;
        case 20: return o is IEnumerable<object>;
        case 21: return o is IList<C1>;
        default: return o is IEnumerable;
        }
    }

    // castclass: the result must be the same reference; null passes every cast.
    static object Cast(object o, int t)
    {
        switch (t) {
        case 0: return (object)o;
        case 1: return (C1)o;
        case 2: return (C2)o;
        case 3: return (C3)o;
        case 4: return (C4)o;
        case 5: return (C5)o;
        case 6: return (C6)o;
        case 7: return (C7)o;
        case 8: return (C8)o;
        case 9: return (S)o;
        case 10: return (string)o;
        case 11: return (string[])o;
        case 12: return (int[])o;
        case 13: return (uint[])o;
        case 14: return (object[])o;
        case 15: return (C1[])o;
        case 16: return (C4[])o;
        case 17: return (Array)o;
        case 18: return (IBase)o;
        case 19: return (IDerived)o;
        case 20: return (IEnumerable<object>)o;
        case 21: return (IList<C1>)o;
        default: return (IEnumerable)o;
        }
    }

    static string B(bool b) { return b ? "True" : "False"; }

    static string CastResult(object o, int t)
    {
        try {
            return Cast(o, t) == o ? "ok" : "wrong reference";
        } catch (InvalidCastException) {
            return "InvalidCastException";
        }
    }

    static string Unbox(object o, bool asLong)
    {
        try {
            return asLong ? ((long)o).ToString() : ((int)o).ToString();
        } catch (InvalidCastException) {
            return "InvalidCastException";
        } catch (NullReferenceException) {
            return "NullReferenceException";
        }
    }

    public static int Main()
    {
        object[] objects = {
            null, new object(), new C1(), new C2(), new C3(), new C4(), new C5(), new C6(), new C7(),
            new C8(), new S(), "text", new string[2], new int[3], new uint[1], new object[0],
            new C1[1], new C8[2], new S[1], 42, 7L, new List<string>(), new List<C8>() };
        string[] objectNames = {
            "null", "object", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "S", "string",
            "string[]", "int[]", "uint[]", "object[]", "C1[]", "C8[]", "S[]", "boxed int", "boxed long",
            "List<string>", "List<C8>" };
        for (int i = 0; i < objects.Length; i++) {
            for (int t = 0; t < Targets; t++) {
                string name = objectNames[i] + " " + targetNames[t];
                Console.WriteLine(name + " isinst " + B(Is(objects[i], t)));
                Console.WriteLine(name + " castclass " + CastResult(objects[i], t));
            }
            Console.WriteLine(objectNames[i] + " is int " + B(objects[i] is int) + " is long " + B(objects[i] is long));
        }
        // Unboxing only matches the exact type; a class or null fails.
        object[] boxes = { 42, 7L, "text", new C3() };
        for (int i = 0; i < boxes.Length; i++)
            Console.WriteLine("unbox " + i.ToString() + " int " + Unbox(boxes[i], false) + " long " + Unbox(boxes[i], true));
        return 0;
    }
}
