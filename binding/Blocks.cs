// Blocks both ways: a delegate handed to Objective-C travels as a block literal built here, and a
// block handed to a managed method for a delegate parameter is called through its invoke
// function, with the block itself as the first argument.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using Tovik.Foundation;

namespace Tovik.ObjCRuntime
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void BlockInvoke0(IntPtr block);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void BlockInvoke1(IntPtr block, IntPtr a);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void BlockInvoke2(IntPtr block, IntPtr a, IntPtr b);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr BlockInvoke0R(IntPtr block);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr BlockInvoke1R(IntPtr block, IntPtr a);

    // Made once per (method, parameter): the delegate type to build and the proxy method whose
    // signature matches its Invoke.
    internal sealed class BlockWrapperCreator
    {
        readonly Type delegateType;
        readonly MethodInfo target;

        internal BlockWrapperCreator(Type delegateType)
        {
            this.delegateType = delegateType;
            target = BlockProxy.Find(delegateType);
        }

        internal Delegate Create(IntPtr block)
        {
            if (target == null)
                throw new NotSupportedException("No block proxy for the delegate type '" + delegateType.FullName + "'.");
            return Delegate.CreateDelegate(delegateType, new BlockProxy(block), target);
        }
    }

    // One block, called with every argument as one word: pointers and integers as they are,
    // bool as 0 or 1, peers as their native objects.
    internal sealed class BlockProxy
    {
        const int InvokeOffset = 12;
        readonly IntPtr block;

        internal BlockProxy(IntPtr block)
        {
            this.block = block;
        }

        internal static MethodInfo Find(Type delegateType)
        {
            MethodInfo invoke = null;
            foreach (MethodInfo m in delegateType.GetMethods(BindingFlags.Instance | BindingFlags.Public))
                if (m.Name == "Invoke")
                    invoke = m;
            if (invoke == null)
                return null;
            ParameterInfo[] want = invoke.GetParameters();
            foreach (MethodInfo m in typeof(BlockProxy).GetMethods(BindingFlags.Instance | BindingFlags.NonPublic)) {
                if (!m.Name.StartsWith("Call") || m.ReturnType != invoke.ReturnType)
                    continue;
                ParameterInfo[] have = m.GetParameters();
                if (have.Length != want.Length)
                    continue;
                bool same = true;
                for (int i = 0; i < have.Length; i++)
                    same &= have[i].ParameterType == want[i].ParameterType;
                if (same)
                    return m;
            }
            return null;
        }

        IntPtr Function
        {
            get { return Marshal.ReadIntPtr(block, InvokeOffset); }
        }

        // Calls the invoke function as the given shape. A block made from a managed delegate leads
        // back to that delegate, whose own parameter types may differ (int for a word): the call
        // goes through its Invoke with each word converted.
        object Run(Type shape, params IntPtr[] words)
        {
            Delegate d = Marshal.GetDelegateForFunctionPointer(Function, shape);
            MethodInfo invoke = d.GetType().GetMethod("Invoke");
            ParameterInfo[] ps = invoke.GetParameters();
            object[] args = new object[ps.Length];
            for (int i = 0; i < ps.Length; i++) {
                IntPtr w = i == 0 ? block : words[i - 1];
                args[i] = ps[i].ParameterType == typeof(int) ? (object)w.ToInt32() : w;
            }
            object r = invoke.Invoke(d, args);
            return r is int ? new IntPtr((int)r) : r;
        }

        static IntPtr Word(NSObject o)
        {
            return o == null ? IntPtr.Zero : o.Handle;
        }

        internal void Call() { Run(typeof(BlockInvoke0)); }
        internal void Call(IntPtr a) { Run(typeof(BlockInvoke1), a); }
        internal void Call(int a) { Run(typeof(BlockInvoke1), new IntPtr(a)); }
        internal void Call(bool a) { Run(typeof(BlockInvoke1), new IntPtr(a ? 1 : 0)); }
        internal void Call(NSObject a) { Run(typeof(BlockInvoke1), Word(a)); }
        internal void Call(IntPtr a, IntPtr b) { Run(typeof(BlockInvoke2), a, b); }
        internal void Call(int a, int b) { Run(typeof(BlockInvoke2), new IntPtr(a), new IntPtr(b)); }
        internal void Call(NSObject a, NSObject b) { Run(typeof(BlockInvoke2), Word(a), Word(b)); }
        internal IntPtr CallR() { return (IntPtr)Run(typeof(BlockInvoke0R)); }
        internal int CallRI(int a) { return ((IntPtr)Run(typeof(BlockInvoke1R), new IntPtr(a))).ToInt32(); }
    }

    // A block literal standing for a managed delegate: the blocks runtime's header, the handle of
    // the delegate while this literal lives, and the handle a heap copy owns. The descriptor's
    // helpers give every heap copy a strong handle of its own and free it when the copy goes.
    [StructLayout(LayoutKind.Sequential)]
    public struct BlockLiteral
    {
        const int BlockNeedsFree = 1 << 24, BlockHasCopyDispose = 1 << 25;
        const int FlagsOffset = 4, GlobalHandleOffset = 24, LocalHandleOffset = 20;

        IntPtr isa;
        int flags;
        int reserved;
        IntPtr invoke;
        IntPtr descriptor;
        IntPtr localHandle;
        IntPtr globalHandle;

        static IntPtr stackBlockClass;

        [DllImport("__Internal")] static extern IntPtr qelvan_get_block_descriptor();

        // The block runs trampoline's native entry, which gets the block first and finds target
        // through GetTarget. The trampoline delegate must stay reachable (a static field) for as
        // long as any copy of the block may run.
        public void SetupBlock(Delegate trampoline, Delegate target)
        {
            if (stackBlockClass == IntPtr.Zero)
                stackBlockClass = Native.objc_getClass("__NSStackBlock__");
            isa = stackBlockClass;
            flags = BlockHasCopyDispose;
            reserved = 0;
            invoke = Marshal.GetFunctionPointerForDelegate(trampoline);
            descriptor = qelvan_get_block_descriptor();
            localHandle = GCHandle.ToIntPtr(GCHandle.Alloc(target));
            globalHandle = IntPtr.Zero;
        }

        // Ends this literal's hold on the delegate; heap copies keep their own.
        public void CleanupBlock()
        {
            if (localHandle != IntPtr.Zero)
                GCHandle.FromIntPtr(localHandle).Free();
            localHandle = IntPtr.Zero;
        }

        // The delegate a block made by SetupBlock stands for: through a heap copy's own handle,
        // or the literal's while it is not a copy.
        public static Delegate GetTarget(IntPtr block)
        {
            bool copy = (Marshal.ReadInt32(block, FlagsOffset) & BlockNeedsFree) != 0;
            IntPtr h = Marshal.ReadIntPtr(block, copy ? GlobalHandleOffset : LocalHandleOffset);
            return (Delegate)GCHandle.FromIntPtr(h).Target;
        }
    }
}
