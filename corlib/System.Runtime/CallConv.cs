// Calling-convention modifiers of function-pointer signatures.

namespace System.Runtime.CompilerServices
{
    // Calling-convention modifiers of function-pointer signatures.
    public class CallConvCdecl
    {
    }

    public class CallConvStdcall
    {
    }

    public class CallConvThiscall
    {
    }

    public class CallConvFastcall
    {
    }
}
