// Loops whose results change if a load, a length or a division left the loop when it must not:
// memory written inside the loop through another reference or by a callee, references that are
// null only when the loop runs no iteration, and arrays replaced inside the loop. The loops that
// may be optimised (fields of this, statics, lengths of checked arrays) must keep their results.
using System;
using System.Runtime.CompilerServices;

class Box
{
    public int Value;
    public int[] Items;

    [MethodImpl(MethodImplOptions.NoInlining)]
    public void Bump() { Value += 10; }

    // Value is a field of this, read in every iteration, and written in the loop through another
    // reference that may be this one.
    [MethodImpl(MethodImplOptions.NoInlining)]
    public int SumWhileWriting(Box other, int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += Value;
            other.Value = i + 1;
        }
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    public int SumWhileBumping(int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += Value;
            Bump();
        }
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    public int SumItems(int times)
    {
        int sum = 0;
        for (int t = 0; t < times; t++)
            for (int i = 0; i < Items.Length; i++)
                sum += Items[i] * Value;
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    public int ValueTimes(int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += Value + Items.Length;
        return sum;
    }
}

static class LoopInvariants
{
    static int failures;
    static int limit = 7;
    static int[] shared = new int[4];

    static void Check(string what, long got, long want)
    {
        Console.WriteLine(what + " " + got.ToString());
        if (got != want) {
            Console.WriteLine("  expected " + want.ToString());
            failures++;
        }
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ThroughArrayStore(int[] a, int[] b, int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += a[0];
            b[0] = i + 1;
        }
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int StaticWrittenInLoop(int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += limit;
            limit = i;
        }
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int StaticRead(int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += limit * shared.Length;
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int LengthInBody(int[] a, int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += a.Length;
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int IndexInBody(int[] a, int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += a[i];
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int FieldInBody(Box b, int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += b.Value;
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int DivisionInBody(int x, int y, int n)
    {
        int sum = 0;
        for (int i = 0; i < n; i++)
            sum += x / y;
        return sum;
    }

    // The length is read first thing on entry: a null array throws before any iteration.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int WhileLength(int[] a)
    {
        int i = 0, sum = 0;
        while (i < a.Length) {
            sum += a[i];
            i++;
        }
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int StringLength(string s, int start)
    {
        int sum = 0;
        for (int i = start; i < s.Length; i++)
            sum += s[i];
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Reassigned(int n)
    {
        int[] a = new int[1];
        int sum = 0;
        for (int i = 0; i < n; i++) {
            sum += a.Length;
            a = new int[a.Length + 1];
        }
        return sum;
    }

    // The loop test reads a local through a reference first thing; the body assigns the local.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int ThroughRefLocal(int n)
    {
        int x = 0, steps = 0;
        ref int r = ref x;
        while (r < n && steps < 100) {
            x = x + 1;
            steps++;
        }
        return steps;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int[] MaybeNull(int n) { return n > 0 ? new int[n] : null; }

    // Allocated and checked before the loop, then replaced by a value that may be null.
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int CheckedThenReplaced(int n, int m)
    {
        int[] a = new int[5];
        int sum = a.Length;
        a = MaybeNull(m);
        for (int i = 0; i < n; i++)
            sum += a.Length;
        return sum;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static long Flat(int n)
    {
        int[] a = new int[n * n], b = new int[n * n];
        for (int i = 0; i < n * n; i++) {
            a[i] = i % 7 - 3;
            b[i] = i % 5 - 2;
        }
        long sum = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int dot = 0;
                for (int k = 0; k < n; k++)
                    dot += a[i * n + k] * b[k * n + j];
                sum = sum * 3 + dot;
            }
        return sum;
    }

    static bool Throws(Func<int> f)
    {
        try {
            f();
            return false;
        } catch (NullReferenceException) {
            return true;
        }
    }

    public static int Main()
    {
        Box a = new Box(), b = new Box();
        a.Value = 5;
        Check("other reference, distinct", a.SumWhileWriting(b, 4), 20);
        Check("other reference, same", a.SumWhileWriting(a, 4), 5 + 1 + 2 + 3);
        a.Value = 1;
        Check("callee writes", a.SumWhileBumping(3), 1 + 11 + 21);
        int[] arr = new int[] {2};
        Check("array store, distinct", ThroughArrayStore(arr, new int[1], 3), 6);
        Check("array store, same", ThroughArrayStore(arr, arr, 3), 2 + 1 + 2);
        limit = 7;
        Check("static written", StaticWrittenInLoop(3), 7 + 0 + 1);
        limit = 7;
        Check("static read", StaticRead(3), 84);
        Check("null length, no iteration", LengthInBody(null, 0), 0);
        Check("null index, no iteration", IndexInBody(null, 0), 0);
        Check("null field, no iteration", FieldInBody(null, 0), 0);
        Check("division by zero, no iteration", DivisionInBody(1, 0, 0), 0);
        Check("null length throws", Throws(() => LengthInBody(null, 1)) ? 1 : 0, 1);
        Check("null field throws", Throws(() => FieldInBody(null, 2)) ? 1 : 0, 1);
        Check("while over length", WhileLength(new int[] {1, 2, 3}), 6);
        Check("while over null length throws", Throws(() => WhileLength(null)) ? 1 : 0, 1);
        Check("string length", StringLength("abc", 0), 'a' + 'b' + 'c');
        Check("null string, start past end, throws", Throws(() => StringLength(null, 5)) ? 1 : 0, 1);
        Check("reassigned array", Reassigned(4), 1 + 2 + 3 + 4);
        Check("local assigned, read through a reference", ThroughRefLocal(5), 5);
        Check("replaced by null, no iteration", CheckedThenReplaced(0, 0), 5);
        Check("replaced, iterations", CheckedThenReplaced(2, 3), 11);
        Check("replaced by null throws", Throws(() => CheckedThenReplaced(1, 0)) ? 1 : 0, 1);
        Box c = new Box();
        c.Items = new int[] {1, 2, 3};
        c.Value = 2;
        Check("fields of this", c.SumItems(2), 24);
        Check("fields of this, per iteration", c.ValueTimes(3), 15);
        Box d = new Box();
        Check("null field of this, no iteration", d.ValueTimes(0), 0);
        Check("null field of this throws", Throws(() => d.ValueTimes(1)) ? 1 : 0, 1);
        Check("flat product", Flat(6), Flat6());
        Console.WriteLine(failures == 0 ? "ok" : "FAILED");
        return failures == 0 ? 100 : 1;
    }

    // The same product with every value kept in a local array of rows.
    static long Flat6()
    {
        int n = 6;
        long sum = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int dot = 0;
                for (int k = 0; k < n; k++) {
                    int x = i * n + k, y = k * n + j;
                    dot += (x % 7 - 3) * (y % 5 - 2);
                }
                sum = sum * 3 + dot;
            }
        return sum;
    }
}
