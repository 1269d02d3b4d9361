// The small wrappers of the Objective-C runtime's handles and the attributes the registrar reads.
using System;

namespace Tovik.ObjCRuntime
{
    public interface INativeObject
    {
        IntPtr Handle { get; }
    }

    // A native class. The field "handle" is read by name from native code.
    public class Class : INativeObject
    {
        internal IntPtr handle;

        public Class(IntPtr handle)
        {
            this.handle = handle;
        }

        public Class(string name)
        {
            handle = Native.objc_getClass(name);
        }

        public IntPtr Handle
        {
            get { return handle; }
        }

        public string Name
        {
            get { return Native.Utf8(Native.class_getName(handle)); }
        }

        // The managed type registered for the class or, failing that, for its nearest registered
        // ancestor; null when there is none.
        public static string LookupFullName(IntPtr klass)
        {
            Type t = Registrar.LookupType(klass);
            return t == null ? null : t.FullName;
        }
    }

    // A selector. The field "handle" is read by name from native code.
    public class Selector : INativeObject
    {
        internal IntPtr handle;

        public Selector(IntPtr handle)
        {
            this.handle = handle;
        }

        public Selector(string name)
        {
            handle = Native.sel_registerName(name);
        }

        public IntPtr Handle
        {
            get { return handle; }
        }

        public string Name
        {
            get { return Native.Utf8(Native.sel_getName(handle)); }
        }
    }

    // A method of a native class (the runtime's Method pointer).
    public class Method : INativeObject
    {
        readonly IntPtr handle;

        public Method(IntPtr handle)
        {
            this.handle = handle;
        }

        public IntPtr Handle
        {
            get { return handle; }
        }
    }

#if !TOVIK_NO_TRANSIENT
    // A parameter whose peer, when created for one call from native code, is disposed after it.
    [AttributeUsage(AttributeTargets.Parameter)]
    public sealed class TransientAttribute : Attribute
    {
    }
#endif

    // A method or constructor that native code reaches through the given selector.
    [AttributeUsage(AttributeTargets.Method | AttributeTargets.Constructor)]
    public sealed class ExportAttribute : Attribute
    {
        public ExportAttribute(string selector)
        {
            Selector = selector;
        }

        public string Selector { get; private set; }

        // 1: object arguments are copied before conversion.
        public int ArgumentSemantic { get; set; }
    }
}

namespace Tovik.Foundation
{
    // A class that native code knows under the given name. A wrapper names a class that exists
    // natively already; the others are created by the registrar.
    [AttributeUsage(AttributeTargets.Class)]
    public sealed class RegisterAttribute : Attribute
    {
        public RegisterAttribute(string name)
        {
            Name = name;
        }

        public RegisterAttribute(string name, bool isWrapper)
        {
            Name = name;
            IsWrapper = isWrapper;
        }

        public string Name { get; private set; }
        public bool IsWrapper { get; set; }
    }
}
