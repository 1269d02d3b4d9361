using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A method of an instance of a generic type (a builder, or a runtime generic type over
    // builders) as TypeBuilder.GetMethod hands it out; the runtime inflates the base method into
    // the instance when emitted IL names it.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class MethodOnTypeBuilderInst : MethodInfo
    {
        internal Type instantiation;
        internal MethodInfo base_method;
        internal Type[] method_arguments;

        internal MethodOnTypeBuilderInst(Type instantiation, MethodInfo baseMethod)
        {
            this.instantiation = instantiation;
            base_method = baseMethod;
        }

        private MethodOnTypeBuilderInst(MethodOnTypeBuilderInst gm, Type[] args)
        {
            instantiation = gm.instantiation;
            base_method = gm.base_method;
            method_arguments = args;
        }

        public override string Name
        {
            get { return base_method.Name; }
        }

        public override Type DeclaringType
        {
            get { return instantiation; }
        }

        public override Type ReflectedType
        {
            get { return instantiation; }
        }

        public override Type ReturnType
        {
            get { return base_method.ReturnType; }
        }

        public override MethodAttributes Attributes
        {
            get { return base_method.Attributes; }
        }

        public override CallingConventions CallingConvention
        {
            get { return base_method.CallingConvention; }
        }

        internal int ParameterCount
        {
            get {
                MethodBuilder mb = base_method as MethodBuilder;
                if (mb != null)
                    return mb.parameters == null ? 0 : mb.parameters.Length;
                return base_method.GetParameters().Length;
            }
        }

        public override ParameterInfo[] GetParameters()
        {
            throw new NotSupportedException("The invoked member is not supported on a member of a generic type instance under construction.");
        }

        public override object Invoke(object obj, object[] parameters)
        {
            throw new NotSupportedException("The invoked member is not supported on a member of a generic type instance under construction.");
        }

        public override MethodInfo GetBaseDefinition()
        {
            return this;
        }

        public override bool IsGenericMethodDefinition
        {
            get { return base_method.IsGenericMethodDefinition && method_arguments == null; }
        }

        public override bool IsGenericMethod
        {
            get { return base_method.IsGenericMethodDefinition; }
        }

        public override Type[] GetGenericArguments()
        {
            if (method_arguments != null)
                return EmitUtil.Copy(method_arguments);
            return base_method.GetGenericArguments();
        }

        public override MethodInfo GetGenericMethodDefinition()
        {
            if (!base_method.IsGenericMethodDefinition)
                throw new InvalidOperationException();
            return method_arguments == null ? this : new MethodOnTypeBuilderInst(instantiation, base_method);
        }

        public override MethodInfo MakeGenericMethod(params Type[] typeArguments)
        {
            if (!base_method.IsGenericMethodDefinition || method_arguments != null)
                throw new InvalidOperationException("The method is not a generic method definition.");
            if (typeArguments == null)
                throw new ArgumentNullException("typeArguments");
            Type[] copy = new Type[typeArguments.Length];
            for (int i = 0; i < copy.Length; i++) {
                if (typeArguments[i] == null)
                    throw new ArgumentNullException("typeArguments");
                copy[i] = typeArguments[i];
            }
            return new MethodOnTypeBuilderInst(this, copy);
        }

        public override string ToString()
        {
            return "MethodOnTypeBuilderInst [" + instantiation + "::" + Name + "]";
        }
    }
}
