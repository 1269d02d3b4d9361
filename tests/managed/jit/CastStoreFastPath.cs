// Checked stores into arrays of references, where the common cases (null, the element class
// itself, any value into object[]) are settled in place and the rest goes to the runtime's check:
// both ways store, a refusal leaves the element as it was, a bad index wins over a bad value, a
// null array is a NullReferenceException, and a store inlined into a loop keeps the code after it.
// Returns 100, or the number of the first failing case.
using System;

class Animal { public int Id; public Animal(int id) { Id = id; } }
class Dog : Animal { public Dog(int id) : base(id) { } }
sealed class Cat : Animal { public Cat(int id) : base(id) { } }

static class Program
{
    static void Put(object[] a, int i, object v)
    {
        a[i] = v;
    }

    static int Fails<T>(Action a) where T : Exception
    {
        try { a(); } catch (T) { return 0; } catch (Exception) { return 2; }
        return 1;
    }

    static int Main()
    {
        // One site, the fast and the slow path in turn: every element lands.
        Animal[] zoo = new Animal[64];
        for (int i = 0; i < zoo.Length; i++)
            zoo[i] = i % 3 == 0 ? new Animal(i) : i % 3 == 1 ? (Animal)new Dog(i) : new Cat(i);
        int sum = 0;
        for (int i = 0; i < zoo.Length; i++) {
            if (zoo[i].Id != i) return 1;
            sum += zoo[i] is Dog ? 1 : zoo[i] is Cat ? 2 : 0;
        }
        if (sum != 21 * 1 + 21 * 2) return 2;

        // Through a method inlined into a loop, with code after the store in the same block.
        object[] seen = new string[16];
        int count = 0;
        for (int i = 0; i < 16; i++) {
            Put(seen, i, (i & 1) == 0 ? "even" : null);
            count += i;
        }
        if (count != 120 || (string)seen[14] != "even" || seen[15] != null) return 3;

        // A refused value leaves the element as it was.
        object[] cats = new Cat[2];
        Cat tom = new Cat(7);
        cats[0] = tom;
        if (Fails<ArrayTypeMismatchException>(() => cats[0] = new Dog(8)) != 0) return 4;
        if (Fails<ArrayTypeMismatchException>(() => cats[1] = new Animal(9)) != 0) return 5;
        if (cats[0] != tom || cats[1] != null) return 6;
        object[] strings = new string[1];
        if (Fails<ArrayTypeMismatchException>(() => strings[0] = new object()) != 0) return 7;

        // The index is checked before the value.
        if (Fails<IndexOutOfRangeException>(() => strings[1] = 5) != 0) return 8;
        if (Fails<IndexOutOfRangeException>(() => strings[-1] = "x") != 0) return 9;
        if (Fails<IndexOutOfRangeException>(() => strings[1] = null) != 0) return 10;
        object[] none = null;
        if (Fails<NullReferenceException>(() => none[0] = "x") != 0) return 11;
        if (Fails<NullReferenceException>(() => none[0] = null) != 0) return 12;

        // Anything goes into object[], the array itself included; a boxed value too.
        object[] any = new object[4];
        any[0] = any;
        any[1] = 42;
        any[2] = new Dog(3);
        any[3] = "s";
        if (any[0] != any || (int)any[1] != 42 || ((Dog)any[2]).Id != 3 || (string)any[3] != "s") return 13;

        // An array of arrays: the element class is an array class.
        object[] rows = new int[2][];
        rows[0] = new int[] { 5 };
        if (Fails<ArrayTypeMismatchException>(() => rows[1] = new long[1]) != 0) return 14;
        if (((int[])rows[0])[0] != 5 || rows[1] != null) return 15;
        return 100;
    }
}
