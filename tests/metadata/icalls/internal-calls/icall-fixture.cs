// Types the internal-call tests read: enumerations of each width, structures for value-type
// equality and hashing, array initialisation data, nested classes and keys the static table
// does not know.
using System;
using System.Runtime.CompilerServices;

namespace IcallFixture
{
    public enum Small : short { A = 1 }
    public enum Wide : ulong { A = 1 }
    public enum Unsigned : uint { A = 1 }
    public enum Long : long { A = 1 }
    public enum Three { First = 5, Second = -1, Third = 7 }
    public enum ByteEnum : byte { A = 1 }

    public struct Doubles
    {
        public double X;
        public double Y;
    }

    public struct Named
    {
        public int Id;
        public string Name;
    }

    // A field of a structure type that the native comparison hands back to the class library.
    public struct Inner
    {
        public int A;
    }

    public struct Holder
    {
        public Inner Value;
        public int Count;
    }

    public static class Data
    {
        // A 12-byte field with an RVA, too small for four ints.
        public static readonly int[] Three = { 1, 2, 3 };
        public static readonly int[] Four = { 10, 20, 30, 40 };
    }

    public delegate int Answer();

    public class Base
    {
        public virtual int Value() { return 1; }
    }

    public class Derived : Base
    {
        public override int Value() { return 2; }
    }

    // Constructors of every access and kind, for the constructor list's filter.
    public class Made
    {
        public static int Count;
        static Made() { Count = 0; }
        public Made() { }
        public Made(int a) { }
        private Made(string s) { }
        public int Get() { return 0; }
        public static int Twice(int x) { return 2 * x; }
    }

    public abstract class Shape
    {
        protected Shape() { }
        public abstract int Area();
    }

    public interface IShape
    {
        int Area();
    }

    public class Outer
    {
        public class Middle
        {
            public class Inner
            {
                [MethodImpl(MethodImplOptions.InternalCall)]
                public static extern void Deep();
            }

            [MethodImpl(MethodImplOptions.InternalCall)]
            public static extern void Shallow();
        }
    }

    public static class Unknown
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Nothing();
    }
}

namespace System
{
    // A class of the static table with a method it does not list.
    public static class Buffer
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int NotListed(int x);
    }
}

// Full names near the metadata limit, so that a key with the parameter types outgrows the
// lookup's buffer.
namespace NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN0.NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN1
{
    public class A { }
    public class B { }

    public static class Far
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Away(A a, B b);
    }
}
