// One cast site at a time sees the exact class, a subclass, an interface, null and a failure,
// alternating, including variant generic interfaces (which go through the cached cast wrappers).
// Returns 100, or the number of the first failing case.
using System;
using System.Collections.Generic;

class Base { }
class Derived : Base, IMarker { }
sealed class Other : IMarker { }
interface IMarker { }
interface ISource<out T> { T Get(); }
class StringSource : ISource<string> { public string Get() { return "s"; } }
class ObjectSource : ISource<object> { public object Get() { return 1; } }

static class Program
{
    static bool IsBase(object o) { return o is Base; }
    static bool IsMarker(object o) { return o is IMarker; }
    static bool IsObjectSource(object o) { return o is ISource<object>; }
    static bool IsStringSource(object o) { return o is ISource<string>; }

    static int Cast(object o)
    {
        try {
            ISource<object> s = (ISource<object>)o;
            return s == null ? 0 : 1;
        } catch (InvalidCastException) {
            return 2;
        }
    }

    static int CastMarker(object o)
    {
        try {
            IMarker m = (IMarker)o;
            return m == null ? 0 : 1;
        } catch (InvalidCastException) {
            return 2;
        }
    }

    static int Main()
    {
        object[] values = { new Base(), new Derived(), new Other(), null, "text", new StringSource(), new ObjectSource() };
        bool[] isBase = { true, true, false, false, false, false, false };
        bool[] isMarker = { false, true, true, false, false, false, false };
        bool[] isObjectSource = { false, false, false, false, false, true, true };
        bool[] isStringSource = { false, false, false, false, false, true, false };
        int[] cast = { 2, 2, 2, 0, 2, 1, 1 };
        int[] castMarker = { 2, 1, 1, 0, 2, 2, 2 };
        // Several rounds in changing orders, so that each site's cache sees hits, misses and
        // alternating classes.
        for (int round = 0; round < 4; round++)
            for (int k = 0; k < values.Length; k++) {
                int i = round % 2 == 0 ? k : values.Length - 1 - k;
                if (round == 3) i = (k * 3) % values.Length;
                object o = values[i];
                if (IsBase(o) != isBase[i]) return 1 + i;
                if (IsMarker(o) != isMarker[i]) return 10 + i;
                if (IsObjectSource(o) != isObjectSource[i]) return 20 + i;
                if (IsStringSource(o) != isStringSource[i]) return 30 + i;
                if (Cast(o) != cast[i]) return 40 + i;
                if (CastMarker(o) != castMarker[i]) return 50 + i;
                // The same negative answer twice in a row at one site.
                if (IsObjectSource(o) != isObjectSource[i]) return 60 + i;
            }
        return 100;
    }
}
