using System;

namespace System.Diagnostics
{
    // Code the user did not write: a debugger that shows only the user's code skips it.
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Struct | AttributeTargets.Constructor |
                    AttributeTargets.Method | AttributeTargets.Property, Inherited = false)]
    public sealed class DebuggerNonUserCodeAttribute : Attribute
    {
    }
}
