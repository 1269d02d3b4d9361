// Delegates. The runtime and generated code read and write the fields of Delegate and
// MulticastDelegate by offset; see LAYOUTS.md.
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System
{
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public abstract class Delegate : ICloneable
    {
        private IntPtr method_ptr;
        private IntPtr invoke_impl;
        private object m_target;
        private IntPtr method;
        private IntPtr native_ftnptr;
        private IntPtr method_code;
        private MethodInfo method_info;

        protected Delegate(object target, string method)
        {
            throw new NotSupportedException("Delegates are created by the runtime.");
        }

        protected Delegate(Type target, string method)
        {
            throw new NotSupportedException("Delegates are created by the runtime.");
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern Delegate CreateDelegate_internal(Type type, object target, MethodInfo info, bool throwOnBindFailure);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern void SetMulticastInvoke();

        public object Target
        {
            get { return m_target; }
        }

        public MethodInfo Method
        {
            get { return method_info; }
        }

        public static Delegate CreateDelegate(Type type, object target, MethodInfo method)
        {
            if (type == null)
                throw new ArgumentNullException("type");
            if (method == null)
                throw new ArgumentNullException("method");
            return CreateDelegate_internal(type, target, method, true);
        }

        public static Delegate CreateDelegate(Type type, MethodInfo method, bool throwOnBindFailure)
        {
            if (type == null)
                throw new ArgumentNullException("type");
            if (method == null)
                throw new ArgumentNullException("method");
            return CreateDelegate_internal(type, null, method, throwOnBindFailure);
        }

        public virtual object Clone()
        {
            return MemberwiseClone();
        }

        public override bool Equals(object obj)
        {
            Delegate d = obj as Delegate;
            if (d == null || d.GetType() != GetType())
                return false;
            // The first call of a delegate replaces method_ptr (a trampoline) by the compiled
            // code, so two delegates of one method are equal whether called yet or not.
            if (d.m_target != m_target || d.method != method)
                return false;
            return method != IntPtr.Zero || d.method_ptr == method_ptr;
        }

        public override int GetHashCode()
        {
            return method.GetHashCode() ^ (m_target == null ? 0 : m_target.GetHashCode());
        }

        public virtual Delegate[] GetInvocationList()
        {
            return new Delegate[] { this };
        }

        protected virtual Delegate CombineImpl(Delegate d)
        {
            throw new MulticastNotSupportedException();
        }

        protected virtual Delegate RemoveImpl(Delegate d)
        {
            return Equals(d) ? null : this;
        }

        public static Delegate Combine(Delegate a, Delegate b)
        {
            if (a == null)
                return b;
            if (b == null)
                return a;
            if (a.GetType() != b.GetType())
                throw new ArgumentException("Incompatible Delegate Types.");
            return a.CombineImpl(b);
        }

        public static Delegate Combine(params Delegate[] delegates)
        {
            if (delegates == null)
                return null;
            Delegate result = null;
            for (int i = 0; i < delegates.Length; i++)
                result = Combine(result, delegates[i]);
            return result;
        }

        public static Delegate Remove(Delegate source, Delegate value)
        {
            if (source == null)
                return null;
            if (value == null)
                return source;
            if (source.GetType() != value.GetType())
                throw new ArgumentException("Incompatible Delegate Types.");
            return source.RemoveImpl(value);
        }

        public static bool operator ==(Delegate d1, Delegate d2)
        {
            if ((object)d1 == null)
                return (object)d2 == null;
            return d1.Equals(d2);
        }

        public static bool operator !=(Delegate d1, Delegate d2)
        {
            return !(d1 == d2);
        }
    }

    // A combined delegate is a chain through `prev`: invoking it invokes the chain from its far end
    // back to this delegate, so the newest delegate is the head.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public abstract class MulticastDelegate : Delegate
    {
        private MulticastDelegate prev;

        protected MulticastDelegate(object target, string method) : base(target, method)
        {
        }

        protected MulticastDelegate(Type target, string method) : base(target, method)
        {
        }

        public sealed override Delegate[] GetInvocationList()
        {
            int count = 0;
            for (MulticastDelegate d = this; d != null; d = d.prev)
                count++;
            Delegate[] list = new Delegate[count];
            int i = count;
            for (MulticastDelegate d = this; d != null; d = d.prev) {
                MulticastDelegate single = (MulticastDelegate)d.MemberwiseClone();
                single.prev = null;
                list[--i] = single;
            }
            return list;
        }

        // Rebuilds a chain from single delegates in invocation order; null for none.
        private static Delegate Chain(Delegate[] list, int count)
        {
            if (count == 0)
                return null;
            MulticastDelegate head = null;
            for (int i = 0; i < count; i++) {
                MulticastDelegate d = (MulticastDelegate)list[i].Clone();
                d.prev = head;
                if (head != null)
                    d.SetMulticastInvoke();
                head = d;
            }
            return head;
        }

        protected sealed override Delegate CombineImpl(Delegate follow)
        {
            Delegate[] first = GetInvocationList();
            Delegate[] second = follow.GetInvocationList();
            Delegate[] all = new Delegate[first.Length + second.Length];
            for (int i = 0; i < first.Length; i++)
                all[i] = first[i];
            for (int i = 0; i < second.Length; i++)
                all[first.Length + i] = second[i];
            return Chain(all, all.Length);
        }

        // Removes the last occurrence of value's invocation list within this one.
        protected sealed override Delegate RemoveImpl(Delegate value)
        {
            Delegate[] list = GetInvocationList();
            Delegate[] sub = value.GetInvocationList();
            for (int start = list.Length - sub.Length; start >= 0; start--) {
                bool match = true;
                for (int j = 0; j < sub.Length && match; j++)
                    match = list[start + j].Equals(sub[j]);
                if (!match)
                    continue;
                Delegate[] rest = new Delegate[list.Length - sub.Length];
                int n = 0;
                for (int i = 0; i < list.Length; i++) {
                    if (i < start || i >= start + sub.Length)
                        rest[n++] = list[i];
                }
                return Chain(rest, n);
            }
            return this;
        }

        public sealed override bool Equals(object obj)
        {
            MulticastDelegate d = obj as MulticastDelegate;
            if (!base.Equals(obj) || d == null)
                return false;
            if (prev == null)
                return d.prev == null;
            return prev.Equals(d.prev);
        }

        public sealed override int GetHashCode()
        {
            return base.GetHashCode();
        }
    }

    [Serializable]
    public sealed class MulticastNotSupportedException : SystemException
    {
        public MulticastNotSupportedException() : base("This operation cannot be performed with the specified delegates.")
        {
        }

        public MulticastNotSupportedException(string message) : base(message)
        {
        }

        public MulticastNotSupportedException(string message, Exception inner) : base(message, inner)
        {
        }
    }
}
