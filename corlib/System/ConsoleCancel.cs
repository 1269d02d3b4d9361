// Ctrl+C and the keyboard: the runtime queues cancel_handler on the thread pool when the user
// presses Ctrl+C; it raises CancelKeyPress and ends the process unless a handler cancels.
namespace System
{
    public enum ConsoleSpecialKey
    {
        ControlC = 0,
        ControlBreak = 1,
    }

    public sealed class ConsoleCancelEventArgs : EventArgs
    {
        private readonly ConsoleSpecialKey specialKey;
        private bool cancel;

        internal ConsoleCancelEventArgs(ConsoleSpecialKey key)
        {
            specialKey = key;
        }

        public bool Cancel
        {
            get { return cancel; }
            set { cancel = value; }
        }

        public ConsoleSpecialKey SpecialKey
        {
            get { return specialKey; }
        }
    }

    public delegate void ConsoleCancelEventHandler(object sender, ConsoleCancelEventArgs e);

    public static partial class Console
    {
        private delegate void InternalCancelHandler();

        // Read by the runtime by name.
        private static readonly InternalCancelHandler cancel_handler = new InternalCancelHandler(DoConsoleCancelEvent);

        private static ConsoleCancelEventHandler cancel_event;

        public static event ConsoleCancelEventHandler CancelKeyPress
        {
            add
            {
                ConsoleDriver.Init();
                cancel_event += value;
            }
            remove
            {
                cancel_event -= value;
            }
        }

        public static bool KeyAvailable
        {
            get { return ConsoleDriver.KeyAvailable; }
        }

        public static bool TreatControlCAsInput
        {
            get { return ConsoleDriver.TreatControlCAsInput; }
            set { ConsoleDriver.TreatControlCAsInput = value; }
        }

        private static void DoConsoleCancelEvent()
        {
            bool exit = true;
            ConsoleCancelEventHandler handler = cancel_event;
            if (handler != null) {
                ConsoleCancelEventArgs args = new ConsoleCancelEventArgs(ConsoleSpecialKey.ControlC);
                foreach (Delegate d in handler.GetInvocationList()) {
                    try {
                        ((ConsoleCancelEventHandler)d)(null, args);
                    } catch {
                        // One failing handler does not keep the others from running.
                    }
                }
                exit = !args.Cancel;
            }
            if (exit)
                Environment.Exit(58);
        }
    }
}
