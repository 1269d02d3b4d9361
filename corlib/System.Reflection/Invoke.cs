// What `new T()` needs of reflection: a class's constructors and invoking one on an instance.
using System.Reflection;
using System.Runtime.CompilerServices;

namespace System
{
    internal partial class OrvaType
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern ConstructorInfo[] GetConstructors_internal(BindingFlags bindingAttr, Type reflected_type);
    }
}

namespace System.Reflection
{
    [Flags]
    public enum BindingFlags
    {
        Default = 0,
        IgnoreCase = 1,
        DeclaredOnly = 2,
        Instance = 4,
        Static = 8,
        Public = 16,
        NonPublic = 32,
        FlattenHierarchy = 64,
    }

    internal partial class OrvaCMethod
    {
        // The runtime reports its own refusals (argument count, target) through `exc`; an
        // exception of the constructor itself propagates.
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern object InternalInvoke(object obj, object[] parameters, out Exception exc);
    }

    [Serializable]
    public sealed class TargetParameterCountException : Exception
    {
        public TargetParameterCountException() : base("Number of parameter does not match expected count.")
        {
        }

        public TargetParameterCountException(string message) : base(message)
        {
        }
    }

    [Serializable]
    public class TargetException : Exception
    {
        public TargetException() : base("Unable to operate on this object.")
        {
        }

        public TargetException(string message) : base(message)
        {
        }
    }
}
