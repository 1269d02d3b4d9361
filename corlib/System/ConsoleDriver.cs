// The terminal under the console: mode switches and key waiting through the runtime. The
// terminal is set up once, the first time something needs it.
using System.Runtime.CompilerServices;

namespace System
{
    internal static unsafe class ConsoleDriver
    {
        static bool initialized;
        static bool treatControlCAsInput;
        static byte[] controlCharacters;
        static int* windowSize;

        internal static void Init()
        {
            if (initialized)
                return;
            initialized = true;
            if (!Isatty((IntPtr)0))
                return;
            TtySetup(null, null, out controlCharacters, out windowSize);
        }

        internal static bool KeyAvailable
        {
            get
            {
                Init();
                return InternalKeyAvailable(0) > 0;
            }
        }

        // Ctrl+C read as input is the terminal's break handling turned on.
        internal static bool TreatControlCAsInput
        {
            get { return treatControlCAsInput; }
            set
            {
                Init();
                if (treatControlCAsInput == value)
                    return;
                if (SetBreak(value))
                    treatControlCAsInput = value;
            }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool Isatty(IntPtr handle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int InternalKeyAvailable(int ms_timeout);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool TtySetup(string keypadXmit, string teardown, out byte[] control_characters,
                                             out int* address);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool SetEcho(bool wantEcho);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool SetBreak(bool wantBreak);
    }
}
