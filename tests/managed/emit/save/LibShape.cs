// The feature-rich library that EmitSave builds, written in C# so that the checker and the programs
// using it can be run against a file of the same shape that the SDK's compiler wrote.
using System;
using System.Runtime.InteropServices;

namespace Saved
{
    public enum Color { Red = 1, Green = 2 }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = true)]
    public sealed class InfoAttribute : Attribute
    {
        public string Note;
        int level;

        public InfoAttribute(bool b, char c, sbyte sb, byte ub, short s, ushort us, int i, uint ui, long l, ulong ul,
                             float f, double d, string text, Type type, Color color, object boxed, int[] numbers)
        {
        }

        public int Level
        {
            get { return level; }
            set { level = value; }
        }
    }

    public interface IShape
    {
        int Area();
        string Name { get; }
    }

    [Info(true, 'x', -5, 200, -300, 60000, -70000, 4000000000, -5000000000L, 6000000000UL, 1.5f, 2.25, "text",
          typeof(Square), Color.Green, 42, new int[] { 1, 2, 3 }, Note = "named", Level = 3)]
    public class Square : IShape
    {
        public const int Sides = 4;
        public const string Label = "lib";
        public int side;
        EventHandler changed;

        public Square(int side)
        {
            this.side = side;
        }

        public int Side
        {
            get { return side; }
            set { side = value; }
        }

        public event EventHandler Changed
        {
            add { changed = (EventHandler) Delegate.Combine(changed, value); }
            remove { changed = (EventHandler) Delegate.Remove(changed, value); }
        }

        public int Area()
        {
            return side * side;
        }

        public string Name
        {
            get { return "square"; }
        }

        public int Scale(int factor)
        {
            return side * factor;
        }

        public class Corner
        {
            public int x;
        }
    }

    public static class Tools
    {
        public static int calls;
        static readonly byte[] table = new byte[] { 1, 2, 3, 4, 5, 6, 7, 8 };

        public static int Sum(int[] a)
        {
            int s = 0;
            for (int i = 0; i < a.Length; i++)
                s += a[i];
            return s;
        }

        public static int Guard(int x)
        {
            int r;
            try {
                try {
                    r = 100 / x;
                } catch (DivideByZeroException) {
                    r = -1;
                }
            } finally {
                calls++;
            }
            return r;
        }

        public static string Describe(IShape s)
        {
            return s.Name + ":" + s.Area();
        }

        [DllImport("libc", EntryPoint = "getpid")]
        public static extern int GetPid();
    }

    public class TB<T>
    {
        public T value;

        public TB(T value)
        {
            this.value = value;
        }

        public T Get()
        {
            return value;
        }

        public void Set(T v)
        {
            value = v;
        }
    }

    public class Holder<K, S> where K : class where S : IShape
    {
        public K key;
        public S shape;
    }

    public static class Gen
    {
        public static U[] Pair<U>(U a, U b)
        {
            return new U[] { a, b };
        }

        public static string NameOf<S>(S s) where S : IShape
        {
            return s.Name;
        }

        public static int UseTB(int x)
        {
            var box = new TB<int>(x);
            box.Set(box.Get() + 1);
            return box.value + Pair<int>(x, x).Length;
        }
    }
}
