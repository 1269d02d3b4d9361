using System;

namespace System.Diagnostics
{
    // A debugger's step never stops in such a method.
    [AttributeUsage(AttributeTargets.Constructor | AttributeTargets.Method | AttributeTargets.Property,
                    Inherited = false)]
    public sealed class DebuggerHiddenAttribute : Attribute
    {
    }
}
