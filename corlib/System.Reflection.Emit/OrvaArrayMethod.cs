using System.Runtime.InteropServices;

namespace System.Reflection
{
    // A method of an array class (Get, Set, Address, .ctor) given by ModuleBuilder.GetArrayMethod;
    // the runtime turns it into a member reference of the module.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class OrvaArrayMethod : MethodInfo
    {
        internal IntPtr mhandle;
        internal Type parent;
        internal Type ret;
        internal Type[] parameters;
        internal string name;
        internal int table_idx;
        internal CallingConventions call_conv;

        internal OrvaArrayMethod(Type arrayClass, Type returnType, string methodName, CallingConventions callingConvention,
                                 Type[] parameterTypes)
        {
            name = methodName;
            parent = arrayClass;
            ret = returnType == null ? typeof(void) : returnType;
            call_conv = callingConvention;
            parameters = parameterTypes == null ? Type.EmptyTypes : (Type[]) parameterTypes.Clone();
        }

        public override Type ReturnType
        {
            get { return ret; }
        }

        public override Type DeclaringType
        {
            get { return parent; }
        }

        public override Type ReflectedType
        {
            get { return parent; }
        }

        public override string Name
        {
            get { return name; }
        }

        public override MethodAttributes Attributes
        {
            get { return MethodAttributes.Public; }
        }

        public override CallingConventions CallingConvention
        {
            get { return call_conv; }
        }

        public override MethodInfo GetBaseDefinition()
        {
            return this;
        }

        public override ParameterInfo[] GetParameters()
        {
            throw new NotSupportedException("The invoked member is not supported on an array method of a module under construction.");
        }

        public override object Invoke(object obj, object[] parameters)
        {
            throw new NotSupportedException("The invoked member is not supported on an array method of a module under construction.");
        }

        public override string ToString()
        {
            string s = ret.ToString() + " " + name + "(";
            for (int i = 0; i < parameters.Length; i++)
                s += (i > 0 ? ", " : "") + parameters[i];
            return s + ")";
        }
    }
}
