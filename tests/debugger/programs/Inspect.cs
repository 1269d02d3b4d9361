// Objects, strings, arrays, threads, domains and assemblies for the inspection sets. Prints facts
// the tests compare with the agent's answers ("domain", "assembly", "corlib" lines), then "ready"
// and waits for a line on standard input before each stage:
//   1. a Holder (an exception, so that its id arrives with the EXCEPTION event) is thrown and
//      caught; the handler prints its fields as the client left them ("fields ...")
//   2. collections ("collected")
//   3. a second domain "second" runs this program with "child": it prints "child ready" and
//      waits for a line; back in the root "child returned 5", the domain is unloaded and
//      collected ("unloaded")
//   4. the worker and the pool item are let go; "done" (exit 0)
// Meanwhile a named background thread and a thread-pool item wait.
using System;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.InteropServices;
using System.Threading;

namespace InspectFixture
{
    public struct Pair
    {
        public int A;
        public string B;
    }

    public enum Color : short { Red = 1, Green = 2, Blue = 3 }

    public class Base : Exception
    {
        public int BaseField = 11;
    }

    public class Holder : Base
    {
        public bool Flag = true;
        public sbyte I1 = -5;
        public byte U1 = 250;
        public char Ch = 'x';
        public short I2 = -300;
        public ushort U2 = 60000;
        public int I4 = -70000;
        public uint U4 = 4000000000;
        public long I8 = -5000000000;
        public ulong U8 = 18000000000000000000;
        public float R4 = 1.5f;
        public double R8 = 2.25;
        public IntPtr Ptr = new IntPtr(0x1234);
        public string Str = "\u00e9\u20ac\U0001F600";
        public object Boxed = 17;
        public Pair Pair = new Pair { A = 3, B = "three" };
        public Color Color = Color.Green;
        public int? Maybe = null;
        public int[] Vec = { 1, 2, 3, 4, 5 };
        public int[,] Grid = (int[,])Array.CreateInstance(typeof(int), new int[] { 2, 3 }, new int[] { 1, -1 });
        public object[] Objs = { "a", "b", null };
        public object Dynamic;

        public static int Counter = 42;
        public static string Label = "label";
        [ThreadStatic] public static int PerThread;
        public const int Constant = 3;

        public class Inner
        {
        }
    }

    public class Other
    {
        public int X;
    }

    public static class Program
    {
        [DllImport("libc.so.6")] static extern int read(int fd, byte[] buf, int n);

        // The next line of standard input (the core library reads none). A read that fails is
        // tried again: the agent's signals interrupt it (the tests always give a line or an end).
        static void WaitLine()
        {
            byte[] b = new byte[1];
            for (;;) {
                int n = read(0, b, 1);
                if (n == 1 && b[0] == 10 || n == 0)
                    return;
            }
        }

        static readonly object gate = new object();
        static bool release;
        static readonly ManualResetEvent poolStarted = new ManualResetEvent(false);
        static readonly ManualResetEvent poolRelease = new ManualResetEvent(false);

        static void Worker()
        {
            lock (gate) {
                while (!release)
                    Monitor.Wait(gate);
            }
        }

        static void PoolItem(object state)
        {
            poolStarted.Set();
            poolRelease.WaitOne();
        }

        // An instance of a type of an assembly built at run time.
        static object DynamicObject()
        {
            AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("InspectDynamic"),
                AssemblyBuilderAccess.Run);
            ModuleBuilder mb = ab.DefineDynamicModule("InspectDynamic");
            TypeBuilder tb = mb.DefineType("Made", TypeAttributes.Public);
            tb.DefineDefaultConstructor(MethodAttributes.Public);
            return tb.CreateType().GetConstructor(Type.EmptyTypes).Invoke(null);
        }

        static string Join(int[] v)
        {
            string[] s = new string[v.Length];
            for (int i = 0; i < v.Length; i++)
                s[i] = v[i].ToString();
            return string.Join(",", s);
        }

        static string Fields(Holder h)
        {
            return string.Join(" ", new string[] {
                h.BaseField.ToString(), h.Flag.ToString(), h.I1.ToString(), h.U1.ToString(), ((int)h.Ch).ToString(),
                h.I2.ToString(), h.U2.ToString(), h.I4.ToString(), h.U4.ToString(), h.I8.ToString(), h.U8.ToString(),
                h.R4.ToString(), h.R8.ToString(), h.Ptr.ToInt32().ToString(), h.Str, h.Boxed.ToString(),
                h.Pair.A + "/" + h.Pair.B, h.Color.ToString(), h.Maybe.HasValue ? h.Maybe.Value.ToString() : "none",
                Join(h.Vec), h.Grid[2, 1].ToString(),
                (string)h.Objs[2] ?? "null", Holder.Counter.ToString(), Holder.Label });
        }

        public static int Main(string[] args)
        {
            if (args.Length > 1 && args[1] == "child") {
                Console.WriteLine("child ready");
                WaitLine();
                return 5;
            }
            Holder holder = new Holder();
            holder.Grid[2, 1] = 21;
            holder.Dynamic = DynamicObject();
            Thread worker = new Thread(Worker);
            worker.Name = "w\u00f6rker";
            worker.IsBackground = true;
            worker.Start();
            ThreadPool.QueueUserWorkItem(PoolItem);
            poolStarted.WaitOne();
            Console.WriteLine("domain " + AppDomain.CurrentDomain.FriendlyName);
            Console.WriteLine("assembly " + typeof(Holder).Assembly.FullName);
            Console.WriteLine("corlib " + typeof(object).Assembly.FullName);

            Console.WriteLine("ready");
            WaitLine();
            try {
                throw holder;
            } catch (Holder h) {
                Console.WriteLine("fields " + Fields(h));
            }

            Console.WriteLine("ready");
            WaitLine();
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
            Console.WriteLine("collected");

            Console.WriteLine("ready");
            WaitLine();
            AppDomain child = AppDomain.CreateDomain("second");
            Console.WriteLine("child returned " + child.ExecuteAssembly(args[0], null, new string[] { args[0], "child" }));
            AppDomain.Unload(child);
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
            Console.WriteLine("unloaded");

            Console.WriteLine("ready");
            WaitLine();
            lock (gate) {
                release = true;
                Monitor.PulseAll(gate);
            }
            poolRelease.Set();
            worker.Join();
            Console.WriteLine("done");
            return 0;
        }
    }
}
