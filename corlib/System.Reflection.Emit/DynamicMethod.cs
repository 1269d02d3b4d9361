using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A free-standing static method emitted at run time. Its runtime method is made on first
    // use and freed when the object is collected; every delegate bound to it and every
    // DynamicMethod whose IL names it keep it reachable until then.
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
        internal bool init_locals = true;
        internal ILGenerator ilgen;
        internal int nrefs;
        // The objects the IL names, each followed by an empty word for the runtime's handle
        // class: the object at 2k is emitted as 2k + 1. Kept after creation, so that a
        // DynamicMethod named here stays alive with this one.
        internal object[] refs;
        // Weak handles of the DynamicMethods whose IL names this one before it was created.
        internal GCHandle[] referenced_by;
        internal Type owner;
        internal Delegate deleg;
        internal ParameterBuilder[] pinfo;
        internal bool creating;

        // One lock for every creation: a creation also writes the referrer lists of the methods
        // it names, and two threads creating methods that name each other would take per-method
        // locks in opposite orders.
        private static readonly object creation_lock = new object();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void create_dynamic_method();

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes)
            : this(name, MethodAttributes.Public | MethodAttributes.Static, CallingConventions.Standard,
                   returnType, parameterTypes, null, null, false)
        {
        }

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes, Module m)
            : this(name, returnType, parameterTypes, m, false)
        {
        }

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes, Module m, bool skipVisibility)
            : this(name, MethodAttributes.Public | MethodAttributes.Static, CallingConventions.Standard,
                   returnType, parameterTypes, m, skipVisibility)
        {
        }

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes, Type owner)
            : this(name, returnType, parameterTypes, owner, false)
        {
        }

        public DynamicMethod(string name, Type returnType, Type[] parameterTypes, Type owner, bool skipVisibility)
            : this(name, MethodAttributes.Public | MethodAttributes.Static, CallingConventions.Standard,
                   returnType, parameterTypes, owner, skipVisibility)
        {
        }

        public DynamicMethod(string name, MethodAttributes attributes, CallingConventions callingConvention,
                             Type returnType, Type[] parameterTypes, Module m, bool skipVisibility)
            : this(name, attributes, callingConvention, returnType, parameterTypes, null, CheckModule(m), skipVisibility)
        {
        }

        public DynamicMethod(string name, MethodAttributes attributes, CallingConventions callingConvention,
                             Type returnType, Type[] parameterTypes, Type owner, bool skipVisibility)
            : this(name, attributes, callingConvention, returnType, parameterTypes, CheckOwner(owner), null, skipVisibility)
        {
        }

        private DynamicMethod(string name, MethodAttributes attributes, CallingConventions callingConvention,
                              Type returnType, Type[] parameterTypes, Type owner, Module m, bool skipVisibility)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            if ((attributes & ~(MethodAttributes.MemberAccessMask | MethodAttributes.Static)) != 0
                || (attributes & MethodAttributes.MemberAccessMask) != MethodAttributes.Public
                || (attributes & MethodAttributes.Static) == 0)
                throw new NotSupportedException("Dynamic methods are public and static.");
            if (callingConvention != CallingConventions.Standard && callingConvention != CallingConventions.VarArgs)
                throw new NotSupportedException("Dynamic methods use the standard or the vararg calling convention.");
            if (returnType == null)
                returnType = typeof(void);
            if (returnType.IsByRef)
                throw new NotSupportedException("A dynamic method cannot return a reference.");
            if (parameterTypes != null) {
                for (int i = 0; i < parameterTypes.Length; i++) {
                    if (parameterTypes[i] == null)
                        throw new ArgumentException("Parameter " + i + " is null.", "parameterTypes");
                }
                parameterTypes = (Type[]) parameterTypes.Clone();
            }
            this.name = name;
            this.attributes = attributes;
            this.callingConvention = callingConvention;
            this.returnType = returnType;
            this.parameters = parameterTypes;
            this.owner = owner;
            this.module = owner != null ? owner.Module : m;
            this.skipVisibility = skipVisibility;
        }

        private static Module CheckModule(Module m)
        {
            if (m == null)
                throw new ArgumentNullException("m");
            return m;
        }

        private static Type CheckOwner(Type owner)
        {
            if (owner == null)
                throw new ArgumentNullException("owner");
            if (owner.IsArray || owner.IsInterface || owner.IsByRef || owner.IsPointer || owner.IsGenericParameter)
                throw new ArgumentException("The owner of a dynamic method must be a class or a value type.", "owner");
            return owner;
        }

        // ---- Body ----

        public ILGenerator GetILGenerator()
        {
            return GetILGenerator(64);
        }

        public ILGenerator GetILGenerator(int streamSize)
        {
            if (mhandle != IntPtr.Zero)
                throw new InvalidOperationException("The dynamic method has been completed.");
            if (ilgen == null)
                ilgen = new ILGenerator(null, new DynamicMethodTokenGenerator(this), streamSize);
            return ilgen;
        }

        public bool InitLocals
        {
            get { return init_locals; }
            set { init_locals = value; }
        }

        public ParameterBuilder DefineParameter(int position, ParameterAttributes attributes, string parameterName)
        {
            int n = parameters == null ? 0 : parameters.Length;
            if (position < 0 || position > n)
                throw new ArgumentOutOfRangeException("position");
            if (mhandle != IntPtr.Zero)
                throw new InvalidOperationException("The dynamic method has been completed.");
            if (pinfo == null)
                pinfo = new ParameterBuilder[n + 1];
            ParameterBuilder pb = new ParameterBuilder(this, position, attributes, parameterName);
            pinfo[position] = pb;
            return pb;
        }

        // The index the runtime reads the object by, in the words of the method it makes.
        internal int AddRef(object reference)
        {
            if (mhandle != IntPtr.Zero)
                throw new InvalidOperationException("The dynamic method has been completed.");
            if (refs == null)
                refs = new object[8];
            if (nrefs + 2 > refs.Length) {
                object[] grown = new object[refs.Length * 2];
                Array.Copy(refs, grown, nrefs);
                refs = grown;
            }
            refs[nrefs] = reference;
            nrefs += 2;
            return nrefs - 1;
        }

        // Called under creation_lock, while this method has no runtime method yet.
        private void AddReferrer(DynamicMethod referrer)
        {
            int n = referenced_by == null ? 0 : referenced_by.Length;
            for (int i = 0; i < n; i++) {
                if (!referenced_by[i].IsAllocated) {
                    referenced_by[i] = GCHandle.Alloc(referrer, GCHandleType.Weak);
                    return;
                }
            }
            GCHandle[] grown = new GCHandle[n == 0 ? 2 : n * 2];
            if (n > 0)
                Array.Copy(referenced_by, grown, n);
            grown[n] = GCHandle.Alloc(referrer, GCHandleType.Weak);
            referenced_by = grown;
        }

        internal void CreateDynMethod()
        {
            if (mhandle != IntPtr.Zero)
                return;
            lock (creation_lock) {
                if (mhandle != IntPtr.Zero)
                    return;
                if (creating)
                    throw new InvalidOperationException("The dynamic method is being completed.");
                if (ilgen == null || ilgen.ILOffset == 0)
                    throw new InvalidOperationException("Method '" + name + "' does not have a method body.");
                creating = true;
                try {
                    ilgen.Finish(name);
                    // Methods named here that do not exist yet fill this one's words when they
                    // are created.
                    for (int i = 0; i < nrefs; i += 2) {
                        DynamicMethod target = refs[i] as DynamicMethod;
                        if (target != null && target.mhandle == IntPtr.Zero)
                            target.AddReferrer(this);
                    }
                    create_dynamic_method();
                } finally {
                    creating = false;
                }
            }
        }

        // ---- Use ----

        public Delegate CreateDelegate(Type delegateType)
        {
            if (delegateType == null)
                throw new ArgumentNullException("delegateType");
            CreateDynMethod();
            return Delegate.CreateDelegate_internal(delegateType, null, this, true);
        }

        public Delegate CreateDelegate(Type delegateType, object target)
        {
            if (delegateType == null)
                throw new ArgumentNullException("delegateType");
            CreateDynMethod();
            return Delegate.CreateDelegate_internal(delegateType, target, this, true);
        }

        public override object Invoke(object obj, object[] parameters)
        {
            CreateDynMethod();
            // The runtime's method object, which the runtime drops when it frees the method.
            object res = MethodBase.GetMethodFromHandle(new RuntimeMethodHandle(mhandle)).Invoke(obj, parameters);
            GC.KeepAlive(this);
            return res;
        }

        // ---- Description ----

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

        public override CallingConventions CallingConvention
        {
            get { return callingConvention; }
        }

        public override MethodInfo GetBaseDefinition()
        {
            return this;
        }

        public override ParameterInfo[] GetParameters()
        {
            int n = parameters == null ? 0 : parameters.Length;
            ParameterInfo[] res = new ParameterInfo[n];
            for (int i = 0; i < n; i++) {
                ParameterBuilder pb = pinfo == null ? null : pinfo[i + 1];
                res[i] = ParameterInfo.ForParameter(parameters[i], this, i, pb == null ? null : pb.name,
                                                    pb == null ? ParameterAttributes.None : pb.attrs);
            }
            return res;
        }

        public override string ToString()
        {
            string s = ReturnType.Name + " " + name + "(";
            int n = parameters == null ? 0 : parameters.Length;
            for (int i = 0; i < n; i++)
                s += (i > 0 ? ", " : "") + parameters[i].Name;
            return s + ")";
        }
    }

    // Tokens of a DynamicMethod's IL are indexes into its reference words.
    internal sealed class DynamicMethodTokenGenerator : TokenGenerator
    {
        private readonly DynamicMethod m;

        internal DynamicMethodTokenGenerator(DynamicMethod m)
        {
            this.m = m;
        }

        public int GetToken(string str)
        {
            return m.AddRef(str);
        }

        public int GetToken(MemberInfo member, bool create_open_instance)
        {
            return m.AddRef(member);
        }

        public int GetToken(MethodInfo method, Type[] opt_param_types)
        {
            throw new NotSupportedException("Vararg calls are not supported in dynamic methods.");
        }

        public int GetToken(SignatureHelper helper)
        {
            return m.AddRef(helper);
        }
    }
}
