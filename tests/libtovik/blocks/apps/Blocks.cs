// Blocks in a running app: Objective-C passes blocks to an exported method through the bridge's
// trampoline, and managed code hands delegates to Objective-C as block literals.
using System;
using System.Runtime.InteropServices;
using Tovik.Foundation;
using Tovik.ObjCRuntime;

public delegate int IntOp(int a);

[Register("BlocksTarget")]
public class BlocksTarget : NSObject
{
    public BlocksTarget(IntPtr handle) : base(handle) { }

    [Export("apply:to:")]
    public static int Apply(IntOp f, int x)
    {
        return f == null ? -1 : f(x);
    }
}

static class BlocksApp
{
    [DllImport("__Internal")] static extern IntPtr objc_getClass(string name);
    [DllImport("__Internal")] static extern IntPtr sel_registerName(string name);
    [DllImport("__Internal", EntryPoint = "objc_msgSend")] static extern int SendApply(IntPtr receiver, IntPtr sel, IntPtr block, int x);
    [DllImport("__Internal")] static extern IntPtr blk_app_factor_block(int factor);
    [DllImport("__Internal")] static extern int blk_app_copies();
    [DllImport("__Internal")] static extern int blk_app_call(IntPtr block, int x);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int IntOpBlock(IntPtr block, int a);
    static readonly IntOpBlock trampoline = Run;

    static int Run(IntPtr block, int a)
    {
        return ((IntOp)BlockLiteral.GetTarget(block))(a);
    }

    static int Apply(IntPtr block, int x)
    {
        return SendApply(objc_getClass("BlocksTarget"), sel_registerName("apply:to:"), block, x);
    }

    static void Main()
    {
        IntPtr factor = blk_app_factor_block(3);
        Console.WriteLine("hand-built " + Apply(factor, 7) + " copies " + blk_app_copies());
        Console.WriteLine("null " + Apply(IntPtr.Zero, 7));

        int n = 5;
        BlockLiteral literal = new BlockLiteral();
        literal.SetupBlock(trampoline, new IntOp(a => a + n));
        // Where the caller's literal lies while native code sees it.
        IntPtr at = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(BlockLiteral)));
        Marshal.StructureToPtr(literal, at, false);
        Console.WriteLine("managed literal " + Apply(at, 7));
        Console.WriteLine("called by native code " + blk_app_call(at, 10));
        literal.CleanupBlock();
        Marshal.FreeHGlobal(at);
    }
}
