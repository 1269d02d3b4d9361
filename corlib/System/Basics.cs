// Attributes, small interfaces and value types the compiler and the runtime name.
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    [AttributeUsage(AttributeTargets.All, Inherited = true, AllowMultiple = false)]
    public abstract partial class Attribute
    {
        protected Attribute()
        {
        }
    }

    [Flags]
    [Serializable]
    public enum AttributeTargets
    {
        Assembly = 0x0001,
        Module = 0x0002,
        Class = 0x0004,
        Struct = 0x0008,
        Enum = 0x0010,
        Constructor = 0x0020,
        Method = 0x0040,
        Property = 0x0080,
        Field = 0x0100,
        Event = 0x0200,
        Interface = 0x0400,
        Parameter = 0x0800,
        Delegate = 0x1000,
        ReturnValue = 0x2000,
        GenericParameter = 0x4000,
        All = 0x7FFF,
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Class, Inherited = true)]
    public sealed class AttributeUsageAttribute : Attribute
    {
        private readonly AttributeTargets valid_on;
        private bool allow_multiple;
        private bool inherited = true;

        public AttributeUsageAttribute(AttributeTargets validOn)
        {
            valid_on = validOn;
        }

        public AttributeTargets ValidOn
        {
            get { return valid_on; }
        }

        public bool AllowMultiple
        {
            get { return allow_multiple; }
            set { allow_multiple = value; }
        }

        public bool Inherited
        {
            get { return inherited; }
            set { inherited = value; }
        }
    }

    [AttributeUsage(AttributeTargets.Parameter, Inherited = true)]
    public sealed class ParamArrayAttribute : Attribute
    {
        public ParamArrayAttribute()
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Enum, Inherited = false)]
    public class FlagsAttribute : Attribute
    {
        public FlagsAttribute()
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Struct | AttributeTargets.Enum | AttributeTargets.Constructor
                    | AttributeTargets.Method | AttributeTargets.Property | AttributeTargets.Field | AttributeTargets.Event
                    | AttributeTargets.Interface | AttributeTargets.Delegate, Inherited = false)]
    public sealed class ObsoleteAttribute : Attribute
    {
        private readonly string message;
        private readonly bool error;

        public ObsoleteAttribute()
        {
        }

        public ObsoleteAttribute(string message)
        {
            this.message = message;
        }

        public ObsoleteAttribute(string message, bool error)
        {
            this.message = message;
            this.error = error;
        }

        public string Message
        {
            get { return message; }
        }

        public bool IsError
        {
            get { return error; }
        }
    }

    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Struct | AttributeTargets.Enum | AttributeTargets.Delegate,
                    Inherited = false)]
    public sealed class SerializableAttribute : Attribute
    {
        public SerializableAttribute()
        {
        }
    }

    [AttributeUsage(AttributeTargets.Field, Inherited = false)]
    public sealed class NonSerializedAttribute : Attribute
    {
        public NonSerializedAttribute()
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class STAThreadAttribute : Attribute
    {
        public STAThreadAttribute()
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Field, Inherited = false)]
    public class ThreadStaticAttribute : Attribute
    {
        public ThreadStaticAttribute()
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Field, Inherited = false)]
    public class ContextStaticAttribute : Attribute
    {
        public ContextStaticAttribute()
        {
        }
    }

    public interface IDisposable
    {
        void Dispose();
    }

    public interface ICloneable
    {
        object Clone();
    }

    public interface IComparable
    {
        int CompareTo(object obj);
    }

    public interface IAsyncResult
    {
        object AsyncState { get; }
        System.Threading.WaitHandle AsyncWaitHandle { get; }
        bool CompletedSynchronously { get; }
        bool IsCompleted { get; }
    }

    [Serializable]
    public delegate void AsyncCallback(IAsyncResult ar);

    [Serializable]
    public class EventArgs
    {
        public static readonly EventArgs Empty = new EventArgs();

        public EventArgs()
        {
        }
    }

    [Serializable]
    public delegate void EventHandler(object sender, EventArgs e);

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public struct Nullable<T> where T : struct
    {
        private readonly T value;
        private readonly bool has_value;

        public Nullable(T value)
        {
            this.value = value;
            has_value = true;
        }

        public bool HasValue
        {
            get { return has_value; }
        }

        public T Value
        {
            get {
                if (!has_value)
                    throw new InvalidOperationException("Nullable object must have a value.");
                return value;
            }
        }

        public T GetValueOrDefault()
        {
            return value;
        }

        public T GetValueOrDefault(T defaultValue)
        {
            return has_value ? value : defaultValue;
        }

        public override bool Equals(object other)
        {
            if (other == null)
                return !has_value;
            if (!(other is Nullable<T>))
                return false;
            Nullable<T> o = (Nullable<T>)other;
            if (o.has_value != has_value)
                return false;
            return !has_value || value.Equals(o.value);
        }

        public override int GetHashCode()
        {
            return has_value ? value.GetHashCode() : 0;
        }

        public override string ToString()
        {
            return has_value ? value.ToString() : "";
        }

        public static implicit operator Nullable<T>(T value)
        {
            return new Nullable<T>(value);
        }

        // The JIT boxes and unboxes nullable values through these two.
        private static object Box(Nullable<T> o)
        {
            if (!o.has_value)
                return null;
            return o.value;
        }

        private static Nullable<T> Unbox(object o)
        {
            if (o == null)
                return default(Nullable<T>);
            return new Nullable<T>((T)o);
        }

        public static explicit operator T(Nullable<T> value)
        {
            return value.Value;
        }
    }

    // The three handles hold the runtime's own type, method and field records.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public struct RuntimeTypeHandle
    {
        private IntPtr value;

        internal RuntimeTypeHandle(IntPtr v)
        {
            value = v;
        }

        public IntPtr Value
        {
            get { return value; }
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public struct RuntimeMethodHandle
    {
        private IntPtr value;

        internal RuntimeMethodHandle(IntPtr v)
        {
            value = v;
        }

        public IntPtr Value
        {
            get { return value; }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr GetFunctionPointer(IntPtr m);

        public IntPtr GetFunctionPointer()
        {
            return GetFunctionPointer(value);
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public struct RuntimeFieldHandle
    {
        private IntPtr value;

        internal RuntimeFieldHandle(IntPtr v)
        {
            value = v;
        }

        public IntPtr Value
        {
            get { return value; }
        }
    }

    // A typed reference as the runtime builds it: type, address of the value, class.
    [StructLayout(LayoutKind.Sequential)]
    public struct TypedReference
    {
        private RuntimeTypeHandle type;
        private IntPtr value;
        private IntPtr klass;

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern object ToObject(TypedReference value);

        public override bool Equals(object o)
        {
            throw new NotSupportedException("This operation is not supported for this type.");
        }

        public override int GetHashCode()
        {
            return type.Value.GetHashCode();
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct RuntimeArgumentHandle
    {
        internal IntPtr args;
    }

    // Walks the variable arguments of a call: the signature, the next argument's address, the
    // number consumed and the number of variable arguments.
    [StructLayout(LayoutKind.Sequential)]
    public struct ArgIterator
    {
        private IntPtr sig;
        private IntPtr args;
        private int next_arg;
        private int num_args;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void Setup(IntPtr argsp, IntPtr start);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern TypedReference IntGetNextArg();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern TypedReference IntGetNextArg(IntPtr rth);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern IntPtr IntGetNextArgType();

        public ArgIterator(RuntimeArgumentHandle arglist)
        {
            sig = IntPtr.Zero;
            args = IntPtr.Zero;
            next_arg = num_args = 0;
            Setup(arglist.args, IntPtr.Zero);
        }

        public int GetRemainingCount()
        {
            return num_args - next_arg;
        }

        public TypedReference GetNextArg()
        {
            if (num_args == next_arg)
                throw new InvalidOperationException("Invalid iterator position.");
            return IntGetNextArg();
        }

        public TypedReference GetNextArg(RuntimeTypeHandle rth)
        {
            if (num_args == next_arg)
                throw new InvalidOperationException("Invalid iterator position.");
            return IntGetNextArg(rth.Value);
        }

        public RuntimeTypeHandle GetNextArgType()
        {
            if (num_args == next_arg)
                throw new InvalidOperationException("Invalid iterator position.");
            return new RuntimeTypeHandle(IntGetNextArgType());
        }

        public void End()
        {
            next_arg = num_args;
        }

        public override bool Equals(object o)
        {
            throw new NotSupportedException("ArgIterator does not support Equals.");
        }

        public override int GetHashCode()
        {
            return sig.GetHashCode();
        }
    }

    [Serializable]
    public abstract class MarshalByRefObject
    {
        protected MarshalByRefObject()
        {
        }
    }

    public static partial class Environment
    {
        // The runtime refuses a core library whose version differs from its own.
        private const int orva_corlib_version = 111;

        public static string NewLine
        {
            get { return "\n"; }
        }

        public static extern int ExitCode
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        public static extern int TickCount
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int ProcessorCount
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Exit(int exitCode);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string[] GetCommandLineArgs();
    }

    public static partial class GC
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void InternalCollect(int generation);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long GetTotalMemory(bool forceFullCollection);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void KeepAlive(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void SuppressFinalize(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void ReRegisterForFinalize(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void WaitForPendingFinalizers();

        public static void Collect()
        {
            InternalCollect(-1);
        }
    }
}
