using System;

namespace System.Diagnostics
{
    // A debugger steps through such a method or class instead of stopping in it.
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Struct | AttributeTargets.Constructor |
                    AttributeTargets.Method, Inherited = false)]
    public sealed class DebuggerStepThroughAttribute : Attribute
    {
    }
}
