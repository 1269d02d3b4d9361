// Exceptions, among them every one the runtime constructs by name. The runtime calls the
// parameterless constructor and writes the message afterwards, or a constructor taking one or two
// strings; the field layouts are listed in LAYOUTS.md.
using System.Reflection;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class SystemException : Exception
    {
        public SystemException() : base("System error.")
        {
        }

        public SystemException(string message) : base(message)
        {
        }

        public SystemException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ArithmeticException : SystemException
    {
        public ArithmeticException() : base("Overflow or underflow in the arithmetic operation.")
        {
        }

        public ArithmeticException(string message) : base(message)
        {
        }

        public ArithmeticException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class DivideByZeroException : ArithmeticException
    {
        public DivideByZeroException() : base("Division by zero")
        {
        }

        public DivideByZeroException(string message) : base(message)
        {
        }

        public DivideByZeroException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class OverflowException : ArithmeticException
    {
        public OverflowException() : base("Number overflow.")
        {
        }

        public OverflowException(string message) : base(message)
        {
        }

        public OverflowException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class NullReferenceException : SystemException
    {
        public NullReferenceException() : base("Object reference not set to an instance of an object.")
        {
        }

        public NullReferenceException(string message) : base(message)
        {
        }

        public NullReferenceException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class InvalidProgramException : SystemException
    {
        public InvalidProgramException() : base("Common Language Runtime detected an invalid program.")
        {
        }

        public InvalidProgramException(string message) : base(message)
        {
        }

        public InvalidProgramException(string message, Exception inner) : base(message, inner)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ExecutionEngineException : SystemException
    {
        public ExecutionEngineException() : base("Internal error occurred.")
        {
        }

        public ExecutionEngineException(string message) : base(message)
        {
        }

        public ExecutionEngineException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class InvalidCastException : SystemException
    {
        public InvalidCastException() : base("Cannot cast from source type to destination type.")
        {
        }

        public InvalidCastException(string message) : base(message)
        {
        }

        public InvalidCastException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class InvalidOperationException : SystemException
    {
        public InvalidOperationException() : base("Operation is not valid due to the current state of the object.")
        {
        }

        public InvalidOperationException(string message) : base(message)
        {
        }

        public InvalidOperationException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class IndexOutOfRangeException : SystemException
    {
        public IndexOutOfRangeException() : base("Array index is out of range.")
        {
        }

        public IndexOutOfRangeException(string message) : base(message)
        {
        }

        public IndexOutOfRangeException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ArrayTypeMismatchException : SystemException
    {
        public ArrayTypeMismatchException() : base("Source array type cannot be assigned to destination array type.")
        {
        }

        public ArrayTypeMismatchException(string message) : base(message)
        {
        }

        public ArrayTypeMismatchException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class RankException : SystemException
    {
        public RankException() : base("Two arrays must have the same number of dimensions.")
        {
        }

        public RankException(string message) : base(message)
        {
        }

        public RankException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class NotImplementedException : SystemException
    {
        public NotImplementedException() : base("The requested feature is not implemented.")
        {
        }

        public NotImplementedException(string message) : base(message)
        {
        }

        public NotImplementedException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class NotSupportedException : SystemException
    {
        public NotSupportedException() : base("Operation is not supported.")
        {
        }

        public NotSupportedException(string message) : base(message)
        {
        }

        public NotSupportedException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class StackOverflowException : SystemException
    {
        public StackOverflowException() : base("The requested operation caused a stack overflow.")
        {
        }

        public StackOverflowException(string message) : base(message)
        {
        }

        public StackOverflowException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class OutOfMemoryException : SystemException
    {
        public OutOfMemoryException() : base("Out of memory.")
        {
        }

        public OutOfMemoryException(string message) : base(message)
        {
        }

        public OutOfMemoryException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class MemberAccessException : SystemException
    {
        public MemberAccessException() : base("Cannot access a class member.")
        {
        }

        public MemberAccessException(string message) : base(message)
        {
        }

        public MemberAccessException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class FieldAccessException : MemberAccessException
    {
        public FieldAccessException() : base("Attempted to access a field that is not accessible by the caller.")
        {
        }

        public FieldAccessException(string message) : base(message)
        {
        }

        public FieldAccessException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class MethodAccessException : MemberAccessException
    {
        public MethodAccessException() : base("Attempt to access a private/protected method failed.")
        {
        }

        public MethodAccessException(string message) : base(message)
        {
        }

        public MethodAccessException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class AppDomainUnloadedException : SystemException
    {
        public AppDomainUnloadedException() : base("Can't access an unloaded application domain.")
        {
        }

        public AppDomainUnloadedException(string message) : base(message)
        {
        }

        public AppDomainUnloadedException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class CannotUnloadAppDomainException : SystemException
    {
        public CannotUnloadAppDomainException() : base("Attempt to unload application domain failed.")
        {
        }

        public CannotUnloadAppDomainException(string message) : base(message)
        {
        }

        public CannotUnloadAppDomainException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    public class ApplicationException : Exception
    {
        public ApplicationException() : base("An application exception has occurred.")
        {
        }

        public ApplicationException(string message) : base(message)
        {
        }

        public ApplicationException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }
}

namespace System.Threading
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class SynchronizationLockException : SystemException
    {
        public SynchronizationLockException() : base("Message not found.")
        {
        }

        public SynchronizationLockException(string message) : base(message)
        {
        }

        public SynchronizationLockException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ThreadStateException : SystemException
    {
        public ThreadStateException() : base("Thread State Error")
        {
        }

        public ThreadStateException(string message) : base(message)
        {
        }

        public ThreadStateException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class ThreadInterruptedException : SystemException
    {
        public ThreadInterruptedException() : base("Thread interrupted")
        {
        }

        public ThreadInterruptedException(string message) : base(message)
        {
        }

        public ThreadInterruptedException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

}

namespace System.Security
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class VerificationException : SystemException
    {
        public VerificationException() : base("Operation could destabilize the runtime.")
        {
        }

        public VerificationException(string message) : base(message)
        {
        }

        public VerificationException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class SecurityException : SystemException
    {
        public SecurityException() : base("A security error has been detected.")
        {
        }

        public SecurityException(string message) : base(message)
        {
        }

        public SecurityException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

}

namespace System.Runtime.Serialization
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class SerializationException : SystemException
    {
        public SerializationException() : base("An error occurred during (de)serialization")
        {
        }

        public SerializationException(string message) : base(message)
        {
        }

        public SerializationException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

}

namespace System.Runtime.InteropServices
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class MarshalDirectiveException : SystemException
    {
        public MarshalDirectiveException() : base("Unsupported MarshalAsAttribute found")
        {
        }

        public MarshalDirectiveException(string message) : base(message)
        {
        }

        public MarshalDirectiveException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

}

namespace System.IO
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class IOException : SystemException
    {
        public IOException() : base("I/O Error")
        {
        }

        public IOException(string message) : base(message)
        {
        }

        public IOException(string message, Exception innerException) : base(message, innerException)
        {
        }
    }

}
