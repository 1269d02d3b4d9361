using System;

namespace System.Diagnostics
{
    // The JIT reads the second argument of the (bool, bool) form on an assembly: true turns
    // inlining off for that assembly's methods.
    [AttributeUsage(AttributeTargets.Assembly | AttributeTargets.Module | AttributeTargets.Class |
                    AttributeTargets.Struct | AttributeTargets.Constructor | AttributeTargets.Method,
                    AllowMultiple = false)]
    public sealed class DebuggableAttribute : Attribute
    {
        private readonly bool jitTrackingEnabled;
        private readonly bool jitOptimizerDisabled;

        public DebuggableAttribute(bool isJITTrackingEnabled, bool isJITOptimizerDisabled)
        {
            jitTrackingEnabled = isJITTrackingEnabled;
            jitOptimizerDisabled = isJITOptimizerDisabled;
        }

        public bool IsJITTrackingEnabled
        {
            get { return jitTrackingEnabled; }
        }

        public bool IsJITOptimizerDisabled
        {
            get { return jitOptimizerDisabled; }
        }
    }
}
