using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // A stand-alone signature: the locals of a method, a field, or the target of an indirect call.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class SignatureHelper
    {
        internal const int FieldKind = 0;
        internal const int LocalKind = 1;
        internal const int MethodKind = 2;

        internal ModuleBuilder module;
        internal Type[] arguments;
        internal int type;
        internal Type returnType;
        internal CallingConventions callConv;
        internal CallingConvention unmanagedCallConv;
        internal Type[][] modreqs;
        internal Type[][] modopts;
        // Fixed arguments of a vararg call site with optional ones (those follow), else -1.
        internal int sentinel = -1;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern byte[] get_signature_local();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern byte[] get_signature_field();

        private SignatureHelper(Module mod, int kind)
        {
            if (mod != null && !(mod is ModuleBuilder))
                throw new ArgumentException("The module must be a ModuleBuilder.", "mod");
            module = (ModuleBuilder) mod;
            type = kind;
        }

        public static SignatureHelper GetFieldSigHelper(Module mod)
        {
            return new SignatureHelper(mod, FieldKind);
        }

        public static SignatureHelper GetLocalVarSigHelper()
        {
            return new SignatureHelper(null, LocalKind);
        }

        public static SignatureHelper GetLocalVarSigHelper(Module mod)
        {
            return new SignatureHelper(mod, LocalKind);
        }

        public static SignatureHelper GetMethodSigHelper(Module mod, CallingConventions callingConvention, Type returnType)
        {
            SignatureHelper h = new SignatureHelper(mod, MethodKind);
            h.callConv = callingConvention;
            h.returnType = returnType == null ? typeof(void) : returnType;
            return h;
        }

        public static SignatureHelper GetMethodSigHelper(Module mod, CallingConvention unmanagedCallConv, Type returnType)
        {
            if (unmanagedCallConv < CallingConvention.Winapi || unmanagedCallConv > CallingConvention.FastCall)
                throw new ArgumentException("Unknown unmanaged calling convention.", "unmanagedCallConv");
            SignatureHelper h = new SignatureHelper(mod, MethodKind);
            h.unmanagedCallConv = unmanagedCallConv;
            h.returnType = returnType == null ? typeof(void) : returnType;
            return h;
        }

        public static SignatureHelper GetMethodSigHelper(Module mod, Type returnType, Type[] parameterTypes)
        {
            SignatureHelper h = GetMethodSigHelper(mod, CallingConventions.Standard, returnType);
            h.AddArguments(parameterTypes, null, null);
            return h;
        }

        public void AddArgument(Type clsArgument)
        {
            AddArgument(clsArgument, null, null);
        }

        public void AddArgument(Type argument, Type[] requiredCustomModifiers, Type[] optionalCustomModifiers)
        {
            if (argument == null)
                throw new ArgumentNullException("argument");
            int n = arguments == null ? 0 : arguments.Length;
            EmitUtil.Append(ref arguments, argument);
            Type[] req = EmitUtil.CheckTypes(requiredCustomModifiers, "requiredCustomModifiers");
            Type[] opt = EmitUtil.CheckTypes(optionalCustomModifiers, "optionalCustomModifiers");
            if (req != null || modreqs != null)
                modreqs = Put(modreqs, n, req);
            if (opt != null || modopts != null)
                modopts = Put(modopts, n, opt);
        }

        private static Type[][] Put(Type[][] mods, int index, Type[] value)
        {
            Type[][] res = new Type[index + 1][];
            if (mods != null)
                Array.Copy(mods, res, Math.Min(mods.Length, index));
            res[index] = value;
            return res;
        }

        public void AddArguments(Type[] arguments, Type[][] requiredCustomModifiers, Type[][] optionalCustomModifiers)
        {
            if (arguments == null)
                return;
            if (requiredCustomModifiers != null && requiredCustomModifiers.Length != arguments.Length)
                throw new ArgumentException("The modifier arrays must match the arguments.", "requiredCustomModifiers");
            if (optionalCustomModifiers != null && optionalCustomModifiers.Length != arguments.Length)
                throw new ArgumentException("The modifier arrays must match the arguments.", "optionalCustomModifiers");
            for (int i = 0; i < arguments.Length; i++)
                AddArgument(arguments[i], requiredCustomModifiers == null ? null : requiredCustomModifiers[i],
                            optionalCustomModifiers == null ? null : optionalCustomModifiers[i]);
        }

        public byte[] GetSignature()
        {
            if (type == LocalKind)
                return get_signature_local();
            if (type == FieldKind)
                return get_signature_field();
            throw new NotSupportedException("The signature blob of a method signature is given only through its token.");
        }

        public override bool Equals(object obj)
        {
            SignatureHelper other = obj as SignatureHelper;
            if (other == null || other.type != type || other.callConv != callConv
                || other.unmanagedCallConv != unmanagedCallConv || !EmitUtil.IsSame(other.returnType, returnType))
                return false;
            int n = arguments == null ? 0 : arguments.Length;
            int m = other.arguments == null ? 0 : other.arguments.Length;
            if (n != m)
                return false;
            for (int i = 0; i < n; i++) {
                if (!EmitUtil.IsSame(arguments[i], other.arguments[i]))
                    return false;
            }
            return true;
        }

        public override int GetHashCode()
        {
            return type * 31 + (arguments == null ? 0 : arguments.Length);
        }
    }
}
