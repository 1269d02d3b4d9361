using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A free-standing method emitted at run time. Dynamic methods come with a later version of
    // this library; the layout is fixed now so that the runtime's view never moves.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class DynamicMethod : MethodInfo
    {
        internal IntPtr mhandle;
        internal string name;
        internal Type returnType;
        internal Type[] parameters;
        internal MethodAttributes attributes;
        internal CallingConventions callingConvention;
        internal Module module;
        internal bool skipVisibility;
        internal bool init_locals;
        internal ILGenerator ilgen;
        internal int nrefs;
        internal object[] refs;
        internal IntPtr referenced_by;
        internal Type owner;
        internal Delegate deleg;
        internal ParameterBuilder[] pinfo;
        internal bool creating;

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes)
        {
            throw new NotSupportedException("Dynamic methods are not supported yet.");
        }

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes, Module m)
        {
            throw new NotSupportedException("Dynamic methods are not supported yet.");
        }

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes, Type owner)
        {
            throw new NotSupportedException("Dynamic methods are not supported yet.");
        }

        public override string Name
        {
            get { return name; }
        }

        public override Type ReturnType
        {
            get { return returnType; }
        }

        public override Type DeclaringType
        {
            get { return null; }
        }

        public override Type ReflectedType
        {
            get { return null; }
        }

        public override MethodAttributes Attributes
        {
            get { return attributes; }
        }

        public override MethodInfo GetBaseDefinition()
        {
            return this;
        }

        public override ParameterInfo[] GetParameters()
        {
            throw new NotSupportedException("Dynamic methods are not supported yet.");
        }

        public override object Invoke(object obj, object[] parameters)
        {
            throw new NotSupportedException("Dynamic methods are not supported yet.");
        }
    }
}
