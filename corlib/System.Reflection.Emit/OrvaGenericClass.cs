using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Reflection.Emit;

namespace System.Reflection
{
    // The Type of an instance of a generic type builder. Its runtime type is an ordinary generic
    // instance of the builder's class; until the builder is created this object answers for it.
    [StructLayout(LayoutKind.Sequential)]
    internal sealed class OrvaGenericClass : Type
    {
        internal Type generic_type;
        internal Type[] type_arguments;
        internal bool initialized;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void initialize();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void register_with_runtime(Type type);

        internal OrvaGenericClass(Type gtd, Type[] args)
        {
            generic_type = gtd;
            type_arguments = args;
            initialize();
            TypeBuilder tb = gtd as TypeBuilder;
            if (tb == null || !tb.IsCreated())
                register_with_runtime(this);
        }

        public override string Name
        {
            get { return generic_type.Name; }
        }

        public override string Namespace
        {
            get { return generic_type.Namespace; }
        }

        public override string FullName
        {
            get {
                string res = generic_type.FullName + "[";
                for (int i = 0; i < type_arguments.Length; i++) {
                    string arg = type_arguments[i].FullName;
                    if (arg == null)
                        return null;
                    res += (i > 0 ? "," : "") + "[" + arg + "]";
                }
                return res + "]";
            }
        }

        public override Type BaseType
        {
            get { return generic_type.BaseType; }
        }

        public override Type DeclaringType
        {
            get { return generic_type.DeclaringType; }
        }

        public override Type ReflectedType
        {
            get { return generic_type.ReflectedType; }
        }

        public override Module Module
        {
            get { return generic_type.Module; }
        }

        public override Assembly Assembly
        {
            get { return generic_type.Assembly; }
        }

        protected override TypeAttributes GetAttributeFlagsImpl()
        {
            return generic_type.Attributes;
        }

        public override bool IsGenericType
        {
            get { return true; }
        }

        public override bool IsGenericTypeDefinition
        {
            get { return false; }
        }

        public override Type GetGenericTypeDefinition()
        {
            return generic_type;
        }

        public override Type[] GetGenericArguments()
        {
            return EmitUtil.Copy(type_arguments);
        }

        public override Type GetElementType()
        {
            return null;
        }

        public override Type MakeArrayType()
        {
            return new ArrayType(this, 0);
        }

        public override Type MakeArrayType(int rank)
        {
            if (rank < 1)
                throw new IndexOutOfRangeException();
            return new ArrayType(this, rank);
        }

        public override Type MakeByRefType()
        {
            return new ByRefType(this);
        }

        public override Type MakePointerType()
        {
            return new PointerType(this);
        }

        public override string ToString()
        {
            string res = generic_type.ToString() + "[";
            for (int i = 0; i < type_arguments.Length; i++)
                res += (i > 0 ? "," : "") + type_arguments[i].ToString();
            return res + "]";
        }
    }
}
