// Managed methods that native code calls through thunks, and synchronized methods whose wrappers
// the checks take apart.
using System;
using System.Runtime.CompilerServices;

namespace Fixture
{
    public struct Pair
    {
        public int a, b;
        public Pair(int a, int b) { this.a = a; this.b = b; }
        public int Sum() { return a + b; }
    }

    public struct Locked
    {
        public int value;
        [MethodImpl(MethodImplOptions.Synchronized)]
        public int Get() { return value; }
    }

    public class Calc
    {
        public int offset;

        public static int Add(int x, int y) { return x + y; }
        public static long Wide(long a, double d) { return a + (long) d; }
        public static int Fail(int code) { throw new InvalidOperationException("code " + code); }
        public static void Nothing() { }
        public int Offset(int x) { return offset + x; }
        public virtual string Describe(string s) { return "Calc:" + s; }
        public static Pair Swap(Pair p) { return new Pair(p.b, p.a); }
        public static void Bump(ref Pair p) { p.a += 10; }

        [MethodImpl(MethodImplOptions.Synchronized)]
        public int Guarded(int x) { return offset + x * 2; }
        [MethodImpl(MethodImplOptions.Synchronized)]
        public static void GuardedStatic() { }
    }

    public class Animal { }
    public sealed class Cat : Animal { }
    public interface IShape { }
    public interface IProducer<out T> { }

    // Arrays whose classes pick the typed-store kinds.
    public class Holders
    {
        public static object[] objects;
        public static Cat[] cats;
        public static string[][] stringArrays;
        public static int[][] intArrays;
        public static IShape[] shapes;
        public static IProducer<object>[] producers;
        public static object[][] objectArrays;
        public static Animal[] animals;
    }

    public class Derived : Calc
    {
        public override string Describe(string s) { return "Derived:" + s; }
    }
}
