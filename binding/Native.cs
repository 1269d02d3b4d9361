// The native functions the binding calls, all exported by the launcher.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Tovik.ObjCRuntime
{
    internal static class Native
    {
        const string L = "__Internal";

        [DllImport(L)] internal static extern IntPtr objc_getClass(string name);
        [DllImport(L)] internal static extern IntPtr objc_allocateClassPair(IntPtr superclass, string name, IntPtr extraBytes);
        [DllImport(L)] internal static extern void objc_registerClassPair(IntPtr cls);
        [DllImport(L)] internal static extern IntPtr object_getClass(IntPtr obj);
        [DllImport(L)] internal static extern IntPtr class_getSuperclass(IntPtr cls);
        [DllImport(L)] internal static extern IntPtr class_getName(IntPtr cls);
        [DllImport(L)] internal static extern IntPtr class_getInstanceVariable(IntPtr cls, string name);
        [DllImport(L)] internal static extern sbyte class_addIvar(IntPtr cls, string name, IntPtr size, byte alignment, string types);
        [DllImport(L)] internal static extern sbyte class_addMethod(IntPtr cls, IntPtr sel, IntPtr imp, string types);
        [DllImport(L)] internal static extern IntPtr sel_registerName(string name);
        [DllImport(L)] internal static extern IntPtr sel_getName(IntPtr sel);
        [DllImport(L)] internal static extern IntPtr objc_msgSend(IntPtr receiver, IntPtr selector);
        [DllImport(L)] internal static extern void tovik_release_managed_ref(IntPtr obj, IntPtr managed);

        // The UTF-8 text at p (null for IntPtr.Zero).
        internal static string Utf8(IntPtr p)
        {
            if (p == IntPtr.Zero)
                return null;
            int n = 0;
            while (Marshal.ReadByte(p, n) != 0)
                n++;
            byte[] bytes = new byte[n];
            Marshal.Copy(p, bytes, 0, n);
            return Encoding.UTF8.GetString(bytes);
        }

        // The text of a string object (its UTF8String).
        internal static string StringOf(IntPtr nsstring)
        {
            if (nsstring == IntPtr.Zero)
                return null;
            return Utf8(objc_msgSend(nsstring, sel_registerName("UTF8String")));
        }
    }
}
