// Console output: text is encoded as UTF-8 here and written to the standard output handle,
// or to the error handle through Console.Error; Console.Out and Console.Error are text writers
// on the two handles.
using System.IO;
using System.Text;

namespace System
{
    public static partial class Console
    {
        private static void WriteText(IntPtr handle, string value)
        {
            if (value == null || value.Length == 0)
                return;
            // ASCII text is its own UTF-8: copied without the encoder.
            int n = value.Length;
            byte[] bytes = new byte[n];
            for (int i = 0; i < n; i++) {
                char c = value[i];
                if (c >= 0x80) {
                    bytes = Encoding.UTF8.GetBytes(value);
                    break;
                }
                bytes[i] = (byte)c;
            }
            OrvaIO.WriteAll(handle, bytes, bytes.Length, true);
        }

        public static void Write(string value)
        {
            stdout.Write(value);
        }

        public static void Write(object value)
        {
            if (value != null)
                Write(value.ToString());
        }

        public static void Write(int value)
        {
            Write(value.ToString());
        }

        public static void Write(bool value)
        {
            Write(value.ToString());
        }

        public static void WriteLine()
        {
            stdout.WriteLine();
        }

        public static void WriteLine(string value)
        {
            stdout.WriteLine(value);
        }

        public static void WriteLine(object value)
        {
            WriteLine(value == null ? null : value.ToString());
        }

        public static void WriteLine(int value)
        {
            WriteLine(value.ToString());
        }

        public static void WriteLine(bool value)
        {
            WriteLine(value.ToString());
        }

        private static readonly TextWriter stdout = new HandleWriter(OrvaIO.ConsoleOutput);
        private static readonly TextWriter stderr = new HandleWriter(OrvaIO.ConsoleError);

        // Console.Write and friends write through Console.Out.
        public static TextWriter Out
        {
            get { return stdout; }
        }

        public static TextWriter Error
        {
            get { return stderr; }
        }

        // A writer on a standard handle: each call is one write of its UTF-8 text, except that a
        // high surrogate written alone waits for the character after it, so that a pair written
        // one char at a time is encoded as one character. Closing it leaves the handle open.
        private sealed class HandleWriter : TextWriter
        {
            private readonly IntPtr handle;
            private char pendingHigh;

            internal HandleWriter(IntPtr handle)
            {
                this.handle = handle;
            }

            public override Encoding Encoding
            {
                get { return Encoding.UTF8; }
            }

            private void Put(string text)
            {
                if (text == null || text.Length == 0)
                    return;
                lock (this) {
                    if (pendingHigh != 0) {
                        text = pendingHigh.ToString() + text;
                        pendingHigh = '\0';
                    }
                    WriteText(handle, text);
                }
            }

            public override void Write(char value)
            {
                lock (this) {
                    if (pendingHigh == 0 && Char.IsHighSurrogate(value)) {
                        pendingHigh = value;
                        return;
                    }
                    Put(value.ToString());
                }
            }

            public override void Write(char[] buffer, int index, int count)
            {
                CheckBuffer(buffer, index, count);
                Put(new string(buffer, index, count));
            }

            public override void Write(string value)
            {
                Put(value);
            }

            // The line end kept as a string too, so that a line does not make one from the
            // base's characters.
            private string newLine = Environment.NewLine;

            public override string NewLine
            {
                get { return newLine; }
                set {
                    base.NewLine = value;
                    newLine = value == null ? Environment.NewLine : value;
                }
            }

            public override void WriteLine()
            {
                Put(newLine);
            }

            public override void WriteLine(string value)
            {
                Put(value + newLine);
            }
        }

        public static void Write(char value) { stdout.Write(value); }
        public static void Write(long value) { Write(value.ToString()); }
        public static void Write(uint value) { Write(value.ToString()); }
        public static void Write(ulong value) { Write(value.ToString()); }
        public static void Write(float value) { Write(value.ToString()); }
        public static void Write(double value) { Write(value.ToString()); }
        public static void Write(char[] buffer) { if (buffer != null) Write(new string(buffer)); }
        public static void Write(string format, object arg0) { Write(String.Format(format, arg0)); }
        public static void Write(string format, object arg0, object arg1) { Write(String.Format(format, arg0, arg1)); }
        public static void Write(string format, params object[] args) { Write(String.Format(format, args)); }

        public static void WriteLine(char value) { WriteLine(value.ToString()); }
        public static void WriteLine(long value) { WriteLine(value.ToString()); }
        public static void WriteLine(uint value) { WriteLine(value.ToString()); }
        public static void WriteLine(ulong value) { WriteLine(value.ToString()); }
        public static void WriteLine(float value) { WriteLine(value.ToString()); }
        public static void WriteLine(double value) { WriteLine(value.ToString()); }
        public static void WriteLine(char[] buffer) { WriteLine(buffer == null ? null : new string(buffer)); }
        public static void WriteLine(string format, object arg0) { WriteLine(String.Format(format, arg0)); }
        public static void WriteLine(string format, object arg0, object arg1) { WriteLine(String.Format(format, arg0, arg1)); }
        public static void WriteLine(string format, object arg0, object arg1, object arg2) { WriteLine(String.Format(format, arg0, arg1, arg2)); }
        public static void WriteLine(string format, params object[] args) { WriteLine(String.Format(format, args)); }
    }
}
