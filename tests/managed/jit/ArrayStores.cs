// Stores into arrays of references seen as arrays of a base type: each element kind takes
// exactly what its element type admits (null always) and refuses the rest with
// ArrayTypeMismatchException; the multi-dimensional accessors check every index against its
// dimension. Returns 100, or the number of the first failing case.
using System;
using System.Collections.Generic;

class Animal { }
class Dog : Animal { }
sealed class Cat : Animal { }
interface IShape { }
class Square : IShape { }
interface IProducer<out T> { T Get(); }
class StringProducer : IProducer<string> { public string Get() { return "s"; } }
enum Level { Low, High }

static class Program
{
    static bool Stores(object[] array, object value)
    {
        try {
            array[0] = value;
            return array[0] == value;
        } catch (ArrayTypeMismatchException) {
            return false;
        }
    }

    static bool Throws<T>(Action a) where T : Exception
    {
        try { a(); } catch (T) { return true; }
        return false;
    }

    static int Main()
    {
        object[][] arrays = {
            new object[1], new string[1], new Cat[1], new Animal[1], new IShape[1],
            new IProducer<object>[1], new int[1][], new Animal[1][],
        };
        object[] values = {
            null, "text", 5, new Cat(), new Dog(), new Animal(), new Square(), new StringProducer(),
            new int[2], new Dog[1], new Cat[1], new object(),
        };
        // For each array kind, the values it admits (1) and refuses (0), in the order of values.
        string[] admits = {
            "111111111111", // object[]: anything
            "110000000000", // string[]
            "100100000000", // Cat[] (sealed element): only a Cat
            "100111000000", // Animal[]: Animal and its subclasses
            "100000100000", // IShape[]
            "100000010000", // IProducer<object>[]: a producer of strings is a producer of objects
            "100000001000", // int[][]
            "100000000110", // Animal[][]: Dog[] and Cat[] by array covariance
        };
        for (int a = 0; a < arrays.Length; a++)
            for (int v = 0; v < values.Length; v++) {
                bool want = admits[a][v] == '1';
                if (Stores(arrays[a], values[v]) != want) return 1 + a * 12 + v;
            }

        // Rank 2 and 3 with lower bounds: every index is checked against its own dimension.
        int[,] grid = (int[,])Array.CreateInstance(typeof(int), new[] { 3, 4 }, new[] { -1, 2 });
        grid[-1, 2] = 7;
        grid[1, 5] = 9;
        if (grid[-1, 2] != 7 || grid[1, 5] != 9) return 110;
        if (!Throws<IndexOutOfRangeException>(() => grid[-2, 2] = 1)) return 111;
        if (!Throws<IndexOutOfRangeException>(() => grid[2, 2] = 1)) return 112;
        if (!Throws<IndexOutOfRangeException>(() => { int x = grid[0, 1]; })) return 113;
        if (!Throws<IndexOutOfRangeException>(() => { int x = grid[0, 6]; })) return 114;
        long[,,] cube = new long[2, 3, 4];
        cube[1, 2, 3] = long.MaxValue;
        ref long r = ref cube[1, 2, 3];
        r -= 1;
        if (cube[1, 2, 3] != long.MaxValue - 1 || cube[0, 0, 0] != 0) return 115;
        if (!Throws<IndexOutOfRangeException>(() => cube[1, 3, 0] = 1)) return 116;
        string[,] names = new string[2, 2];
        names[1, 1] = "x";
        object[,] seen = names;
        if (!Throws<ArrayTypeMismatchException>(() => seen[0, 0] = 5)) return 117;
        seen[0, 1] = null;
        if (names[1, 1] != "x") return 118;

        // A quick test's refusal is only final once the runtime's own check agrees: uint[] and the
        // array of an int-based enum are int[] by array compatibility though their classes differ.
        object[] ints = new int[2][];
        if (!Stores(ints, new uint[1])) return 119;
        if (!Stores(ints, new Level[1])) return 120;
        if (Stores(ints, new long[1])) return 121;
        return 100;
    }
}
