// A small binding for the launcher's tests: the classes and members the launcher looks up, with
// Initialize, RegisterAssembly and RegisterAll reporting what they receive. Built in variants
// that each lack one member (NO_TRANSIENT, NO_ARCH, NO_REGISTER_ALL, NO_FLAGS).
using System;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Tovik.ObjCRuntime
{
    public static class Runtime
    {
#if !NO_ARCH
        public static int Arch;
#endif

        public static void Initialize(IntPtr options)
        {
            int size = Marshal.ReadInt32(options, 0);
            byte refcount = Marshal.ReadByte(options, 136);
            int mapCount = Marshal.ReadInt32(options, 140);
            IntPtr map = Marshal.ReadIntPtr(options, 144);
            Console.WriteLine("binding: record " + size + " new-refcount " + refcount + " map " + mapCount + " " + map.ToInt32());
        }

        public static void RegisterAssembly(Assembly assembly)
        {
            Console.WriteLine("binding: register " + assembly.GetName().Name);
        }

#if !NO_REGISTER_ALL
        public static void RegisterAll(string path)
        {
            Console.WriteLine("binding: register-all");
        }
#endif

        public static void RegisterNSObject(IntPtr obj, IntPtr handle) { }
        public static IntPtr GetBlockWrapperCreator(IntPtr method, int parameter) { return IntPtr.Zero; }
        public static IntPtr CreateBlockProxy(IntPtr creator, IntPtr block) { return IntPtr.Zero; }

        public static string ArchText()
        {
#if NO_ARCH
            return "none";
#else
            return Arch.ToString();
#endif
        }
    }

    public class Method { }
    public class Class { public IntPtr handle; }
    public class Selector { public IntPtr handle; }
    public interface INativeObject { IntPtr Handle { get; } }
#if !NO_TRANSIENT
    public class TransientAttribute : Attribute { }
#endif
}

namespace Tovik.Foundation
{
    public class TovikException : Exception
    {
        public static Exception Construct(IntPtr ns) { return new TovikException(); }
    }

    public class NSObject
    {
        public IntPtr handle;
#if !NO_FLAGS
        public byte flags;
#endif
    }
}
