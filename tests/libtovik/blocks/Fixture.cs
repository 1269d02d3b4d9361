// Managed methods that take blocks as delegates, a counting stand-in for the binding's creator
// lookup, and literals made from delegates by the binding's BlockLiteral.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Tovik.ObjCRuntime;

namespace TovikBlocks
{
    public delegate int IntOp(int a);
    public delegate double NoShape(double a); // no block proxy has this shape

    public static class Target
    {
        public static int Apply(IntOp f, int x)
        {
            return f == null ? -1 : f(x);
        }

        public static int Both(int x, IntOp f, IntOp g)
        {
            return g(f(x));
        }

        public static void Unshaped(NoShape f) { }
    }

    // Stands in for Runtime.GetBlockWrapperCreator, logging each request before passing it on.
    public static class Creators
    {
        static string log = "";
        static readonly MethodInfo real = typeof(Runtime).GetMethod("GetBlockWrapperCreator",
            BindingFlags.Static | BindingFlags.NonPublic);

        public static object Get(MethodBase method, int parameter)
        {
            log += method.Name + ":" + parameter + ";";
            return real.Invoke(null, new object[] { method, parameter });
        }

        public static string TakeLog()
        {
            string s = log;
            log = "";
            return s;
        }
    }

    public static unsafe class Literals
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int IntOpBlock(IntPtr block, int a);
        static readonly IntOpBlock trampoline = Run;

        static int Run(IntPtr block, int a)
        {
            return ((IntOp)BlockLiteral.GetTarget(block))(a);
        }

        sealed class Adder
        {
            public int N;
            public int Add(int a) { return a + N; }
        }

        // A literal for "add n" in unmanaged memory, where a caller's local literal would be.
        public static IntPtr Make(int n)
        {
            IntPtr p = Marshal.AllocHGlobal(sizeof(BlockLiteral));
            BlockLiteral* b = (BlockLiteral*)p;
            b->SetupBlock(trampoline, new IntOp(new Adder { N = n }.Add));
            return p;
        }

        public static void Free(IntPtr p)
        {
            ((BlockLiteral*)p)->CleanupBlock();
            Marshal.FreeHGlobal(p);
        }
    }

    public static class Probe
    {
        [DllImport("__Internal")]
        static extern void blocks_probe();

        // Runs the test's native probe: "none", or the exception's type and message.
        public static string Run()
        {
            try {
                blocks_probe();
                return "none";
            } catch (Exception e) {
                return e.GetType().FullName + "|" + e.Message;
            }
        }
    }
}
