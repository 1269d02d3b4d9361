// Exception and the exceptions with fields or constructors of their own.
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public partial class Exception
    {
        // The runtime writes trace_ips (frame IP and generic info in pairs), message, stack_trace
        // and native_trace_ips directly; see LAYOUTS.md.
        private IntPtr[] trace_ips;
        private Exception inner_exception;
        internal string message;
        private string help_link;
        private string class_name;
        private string stack_trace;
        private string remote_stack_trace;
        private int remote_stack_index;
        internal int hresult = unchecked((int)0x80131500);
        private string source;
        private object _data;
        private IntPtr[] native_trace_ips;

        public Exception()
        {
        }

        public Exception(string message)
        {
            this.message = message;
        }

        public Exception(string message, Exception innerException)
        {
            this.message = message;
            inner_exception = innerException;
        }

        public virtual string Message
        {
            get { return message; }
        }

        public Exception InnerException
        {
            get { return inner_exception; }
        }

        // Built from the recorded frames when asked for; the runtime sets stack_trace itself only
        // when a frame's code may be gone by then (dynamic methods).
        public virtual string StackTrace
        {
            get {
                if (stack_trace != null)
                    return stack_trace;
                if (trace_ips == null)
                    return null;
                return get_trace();
            }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string get_trace();

        public virtual string Source
        {
            get { return source; }
            set { source = value; }
        }

        public virtual string HelpLink
        {
            get { return help_link; }
            set { help_link = value; }
        }

        public virtual Exception GetBaseException()
        {
            Exception inner = this;
            while (inner.inner_exception != null)
                inner = inner.inner_exception;
            return inner;
        }

        public override string ToString()
        {
            string result = GetType().FullName;
            string m = Message;
            if (m != null && m.Length > 0)
                result = result + ": " + m;
            if (inner_exception != null)
                result = result + Environment.NewLine + " ---> " + inner_exception.ToString() + Environment.NewLine
                         + "   --- End of inner exception stack trace ---";
            string trace = StackTrace;
            if (trace != null)
                result = result + Environment.NewLine + trace;
            return result;
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ArgumentException : SystemException
    {
        // The runtime writes the parameter name here.
        private string param_name;

        public ArgumentException() : base("Value does not fall within the expected range.")
        {
        }

        public ArgumentException(string message) : base(message)
        {
        }

        public ArgumentException(string message, Exception innerException) : base(message, innerException)
        {
        }

        public ArgumentException(string message, string paramName) : base(message)
        {
            param_name = paramName;
        }

        public ArgumentException(string message, string paramName, Exception innerException)
            : base(message, innerException)
        {
            param_name = paramName;
        }

        public virtual string ParamName
        {
            get { return param_name; }
        }

        public override string Message
        {
            get {
                string msg = base.Message;
                if (param_name != null && param_name.Length != 0)
                    return msg + Environment.NewLine + "Parameter name: " + param_name;
                return msg;
            }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ArgumentNullException : ArgumentException
    {
        public ArgumentNullException() : base("Argument cannot be null.")
        {
        }

        public ArgumentNullException(string paramName) : base("Argument cannot be null.", paramName)
        {
        }

        public ArgumentNullException(string paramName, string message) : base(message, paramName)
        {
        }

        public ArgumentNullException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ArgumentOutOfRangeException : ArgumentException
    {
        private object actual_value;

        public ArgumentOutOfRangeException() : base("Argument is out of range.")
        {
        }

        public ArgumentOutOfRangeException(string paramName) : base("Argument is out of range.", paramName)
        {
        }

        public ArgumentOutOfRangeException(string paramName, string message) : base(message, paramName)
        {
        }

        public ArgumentOutOfRangeException(string paramName, object actualValue, string message)
            : base(message, paramName)
        {
            actual_value = actualValue;
        }

        public ArgumentOutOfRangeException(string message, Exception innerException) : base(message, innerException)
        {
        }

        public virtual object ActualValue
        {
            get { return actual_value; }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class TypeLoadException : SystemException
    {
        private string className;
        private string assemblyName;

        public TypeLoadException() : base("A type load exception has occurred.")
        {
        }

        public TypeLoadException(string message) : base(message)
        {
        }

        public TypeLoadException(string message, Exception inner) : base(message, inner)
        {
        }

        internal TypeLoadException(string className, string assemblyName) : this()
        {
            this.className = className;
            this.assemblyName = assemblyName;
        }

        public override string Message
        {
            get {
                if (className != null) {
                    if (assemblyName != null && assemblyName.Length != 0)
                        return "Could not load type '" + className + "' from assembly '" + assemblyName + "'.";
                    return "Could not load type '" + className + "'.";
                }
                return base.Message;
            }
        }

        public string TypeName
        {
            get { return className == null ? "" : className; }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class EntryPointNotFoundException : TypeLoadException
    {
        public EntryPointNotFoundException() : base("Entry point not found.")
        {
        }

        public EntryPointNotFoundException(string message) : base(message)
        {
        }

        public EntryPointNotFoundException(string message, Exception inner) : base(message, inner)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class DllNotFoundException : TypeLoadException
    {
        public DllNotFoundException() : base("DLL not found.")
        {
        }

        public DllNotFoundException(string message) : base(message)
        {
        }

        public DllNotFoundException(string message, Exception inner) : base(message, inner)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class MissingMemberException : MemberAccessException
    {
        protected string ClassName;
        protected string MemberName;

        public MissingMemberException() : base("Cannot find the requested class member.")
        {
        }

        public MissingMemberException(string message) : base(message)
        {
        }

        public MissingMemberException(string message, Exception inner) : base(message, inner)
        {
        }

        public MissingMemberException(string className, string memberName) : this()
        {
            ClassName = className;
            MemberName = memberName;
        }

        public override string Message
        {
            get {
                if (ClassName == null)
                    return base.Message;
                return "Member '" + ClassName + "." + MemberName + "' not found.";
            }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class MissingMethodException : MissingMemberException
    {
        public MissingMethodException() : base("Cannot find the requested method.")
        {
        }

        public MissingMethodException(string message) : base(message)
        {
        }

        public MissingMethodException(string message, Exception inner) : base(message, inner)
        {
        }

        public MissingMethodException(string className, string methodName) : base(className, methodName)
        {
        }

        public override string Message
        {
            get {
                if (ClassName == null)
                    return base.Message;
                return "Method '" + ClassName + "." + MemberName + "' not found.";
            }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class MissingFieldException : MissingMemberException
    {
        public MissingFieldException() : base("Cannot find requested field.")
        {
        }

        public MissingFieldException(string message) : base(message)
        {
        }

        public MissingFieldException(string message, Exception inner) : base(message, inner)
        {
        }

        public MissingFieldException(string className, string fieldName) : base(className, fieldName)
        {
        }

        public override string Message
        {
            get {
                if (ClassName == null)
                    return base.Message;
                return "Field '" + ClassName + "." + MemberName + "' not found.";
            }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class BadImageFormatException : SystemException
    {
        private string fileName;

        public BadImageFormatException() : base("Format of the executable (.exe) or library (.dll) is invalid.")
        {
        }

        public BadImageFormatException(string message) : base(message)
        {
        }

        public BadImageFormatException(string message, Exception inner) : base(message, inner)
        {
        }

        public BadImageFormatException(string message, string fileName) : base(message)
        {
            this.fileName = fileName;
        }

        public string FileName
        {
            get { return fileName; }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class TypeInitializationException : SystemException
    {
        private readonly string type_name;

        public TypeInitializationException(string fullTypeName, Exception innerException)
            : base("The type initializer for '" + fullTypeName + "' threw an exception.", innerException)
        {
            type_name = fullTypeName;
        }

        public string TypeName
        {
            get { return type_name; }
        }
    }
}

namespace System.IO
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class FileNotFoundException : IOException
    {
        private string fileName;

        public FileNotFoundException() : base("Unable to find the specified file.")
        {
        }

        public FileNotFoundException(string message) : base(message)
        {
        }

        public FileNotFoundException(string message, Exception innerException) : base(message, innerException)
        {
        }

        public FileNotFoundException(string message, string fileName) : base(message)
        {
            this.fileName = fileName;
        }

        public string FileName
        {
            get { return fileName; }
        }

        public override string Message
        {
            get {
                if (message == null && fileName != null)
                    return "Could not load file or assembly '" + fileName + "' or one of its dependencies.";
                return base.Message;
            }
        }
    }
}

namespace System.Reflection
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class ReflectionTypeLoadException : SystemException
    {
        private readonly Exception[] loaderExceptions;
        private readonly Type[] types;

        public ReflectionTypeLoadException(Type[] classes, Exception[] exceptions)
            : base("The classes in the module cannot be loaded.")
        {
            loaderExceptions = exceptions;
            types = classes;
        }

        public Type[] Types
        {
            get { return types; }
        }

        public Exception[] LoaderExceptions
        {
            get { return loaderExceptions; }
        }
    }
}

namespace System.Runtime.CompilerServices
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class RuntimeWrappedException : Exception
    {
        // The runtime stores the thrown non-exception object here.
        private object wrapped_exception;

        private RuntimeWrappedException() : base("An object that does not derive from System.Exception has been wrapped in a RuntimeWrappedException.")
        {
        }

        public object WrappedException
        {
            get { return wrapped_exception; }
        }
    }
}

namespace System.Threading
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class ThreadAbortException : SystemException
    {
        private ThreadAbortException() : base("Thread was being aborted")
        {
        }

        public object ExceptionState
        {
            get { return Thread.CurrentThread.GetAbortExceptionState(); }
        }
    }
}
