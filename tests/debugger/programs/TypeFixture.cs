// The TYPE and METHOD sets' fixture: generics with constraints, nested types, enums, properties,
// interfaces with an explicit implementation, attributes with every argument kind, bodies with
// catch, filter and finally clauses, statics (one thread-static, one class with a type
// initializer) and a class split over two files of the same name (types-a/, types-b/).
//
// Argument 0 is this program's own path. The root prints "ready" and waits for a line; then it
// runs Lazy's type initializer ("lazy 5"), a dynamic method that calls Hook ("hook") and runs a copy of itself in a child domain, which
// prints "child ready" and waits for a line; back in the root ("child returned 3") a line
// unloads the child ("unloaded") and a last line ends the program (exit 0).
using System;
using System.Collections.Generic;
using System.Reflection.Emit;
using System.Runtime.InteropServices;
using System.Threading;

namespace TypeFixture
{
    public enum Color { Red = 1, Green = 2, Blue = 4 }

    [Flags]
    public enum Small : byte { A = 1, B = 2 }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = true)]
    public class KindsAttribute : Attribute
    {
        public int Field;
        public KindsAttribute() { }
        public KindsAttribute(bool b, char c, sbyte i1, byte u1, short i2, ushort u2, int i4, uint u4, long i8,
                              ulong u8, float r4, double r8, string s, Type t, Color e, object o, int[] a) { }
        public string Prop { get; set; }
        public Type TypeProp { get; set; }
        public Small SmallProp { get; set; }
    }

    public class DerivedKindsAttribute : KindsAttribute
    {
        public DerivedKindsAttribute(Type t) { TypeProp = t; }
    }

    public class MarkAttribute : Attribute
    {
        public MarkAttribute(string text) { }
    }

    public interface IShape
    {
        int Area();
        string Name { get; }
    }

    public interface ISized : IShape
    {
        int Size { get; }
    }

    public interface IUnused
    {
        void Nothing();
    }

    [Kinds(true, 'é', -5, 250, -300, 60000, -70000, 4000000000, -5000000000, 9000000000000000000, 1.5f, -2.25,
           "text é", typeof(List<int>), Color.Blue, 42, new[] { 1, 2 }, Field = 7, Prop = "named",
           TypeProp = typeof(Shape[]), SmallProp = Small.B)]
    [DerivedKinds(typeof(Box<>))]
    [Mark(null)]
    public class Shape : ISized, IComparable<Shape>
    {
        protected int width;
        public static int Count;
        [ThreadStatic] public static int PerThread;
        [Kinds(Prop = "on a field")] public Color color;
        public const int Max = 10;

        public Shape(int w) { width = w; Count++; }
        [Mark("method")]
        public virtual int Area() { return width * width; }
        [Kinds(Field = 1)]
        public string Name { get { return "shape"; } }
        int ISized.Size { get { return width; } }
        public int CompareTo(Shape other) { return width - other.width; }

        public class Nested
        {
            public Shape Owner;
            public class Deeper { public Nested Parent; }
        }
    }

    public sealed class Square : Shape
    {
        public Square() : base(2) { }
        public override int Area() { return base.Area() + 1; }
    }

    public struct Point
    {
        public int X, Y;
        public int Sum() { return X + Y; }
    }

    public unsafe class Raw
    {
        public int* Ptr;
        public static int Read(int* p, int[,] grid) { return *p + grid.Length; }
    }

    public class Box<T> where T : class
    {
        public T Value;
        public List<T> Items;
        public static int Created;
        public U Convert<U>(T t) where U : new() { return new U(); }
        public static V Pick<V>(V a, V b) where V : struct { return a; }
    }

    public static class Lazy
    {
        public static int Value;
        static Lazy() { Value = 5; }
    }

    public partial class Split
    {
    }

    public static class Bodies
    {
        public static int Count;

        public static int Guarded(int x)
        {
            try {
                if (x > 1)
                    throw new InvalidOperationException("big");
                return x;
            } catch (InvalidOperationException e) when (e.Message == "big") {
                return -1;
            } catch (Exception) {
                return -2;
            } finally {
                Count++;
            }
        }

        public static string Words(int n)
        {
            string s = "words é€";
            for (int i = 0; i < n; i++) {
                int twice = i * 2;
                s += twice;
            }
            object o = s;
            return o.ToString();
        }

        public static int Tokens(Shape s, Box<string> b)
        {
            Type t = typeof(Point);
            int[] arr = new int[3];
            arr[0] = s.Area() + Shape.Count + b.Convert<Point>("x").X;
            return arr[0] + t.Name.Length + Box<string>.Pick(1, 2);
        }

        public static void Hook()
        {
            Console.WriteLine("hook"); // @hook
        }

        // A method made at run time that loads a type's token and calls Hook.
        public static void RunDynamic()
        {
            DynamicMethod dm = new DynamicMethod("Dyn", typeof(void), Type.EmptyTypes, typeof(Bodies));
            ILGenerator il = dm.GetILGenerator();
            il.Emit(OpCodes.Ldtoken, typeof(Shape));
            il.Emit(OpCodes.Pop);
            il.Emit(OpCodes.Call, typeof(Bodies).GetMethod("Hook"));
            il.Emit(OpCodes.Ret);
            ((Action)dm.CreateDelegate(typeof(Action)))();
        }
    }

    // A thread with its own thread-static value, parked for the program's life.
    class Worker
    {
        public void Run()
        {
            Shape.PerThread = 9;
            lock (this) {
                Monitor.Pulse(this);
                Monitor.Wait(this);
            }
        }
    }

    static class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte[] buf, int n);

        static void WaitLine()
        {
            byte[] b = new byte[1];
            while (read(0, b, 1) == 1 && b[0] != 10) { }
        }

        static int Main(string[] args)
        {
            if (args.Length > 1 && args[1] == "child") {
                Console.WriteLine("child ready");
                WaitLine();
                return 3;
            }
            Shape.PerThread = 7;
            Worker w = new Worker();
            Thread worker = new Thread(w.Run);
            worker.IsBackground = true;
            lock (w) {
                worker.Start();
                Monitor.Wait(w);
            }
            Console.WriteLine("counts " + Bodies.Guarded(1) + " " + Bodies.Guarded(2) + " " + new Split().Both());
            Console.WriteLine("ready");
            WaitLine();
            // An assembly with an attribute blob that does not decode, loaded by path only.
            System.Reflection.Assembly.LoadFrom(args[0].Substring(0, args[0].LastIndexOf('/') + 1) + "BadAttrs.dll");
            Console.WriteLine("lazy " + Lazy.Value);
            Bodies.RunDynamic();
            AppDomain child = AppDomain.CreateDomain("second");
            int rc = child.ExecuteAssembly(args[0], null, new string[] { args[0], "child" });
            Console.WriteLine("child returned " + rc);
            WaitLine();
            AppDomain.Unload(child);
            Console.WriteLine("unloaded");
            WaitLine();
            return 0;
        }
    }
}
