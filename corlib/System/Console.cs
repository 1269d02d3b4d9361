// Console output: text is encoded as UTF-8 here and written to the standard output handle,
// or to the error handle through Console.Error.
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
            byte[] bytes = Encoding.UTF8.GetBytes(value);
            OrvaIO.WriteAll(handle, bytes, bytes.Length);
        }

        public static void Write(string value)
        {
            WriteText(OrvaIO.ConsoleOutput, value);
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
            Write(Environment.NewLine);
        }

        public static void WriteLine(string value)
        {
            Write(value + Environment.NewLine);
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

        // The standard error stream: the same conversions, written to the error handle.
        public static readonly ErrorWriter Error = new ErrorWriter();

        public sealed class ErrorWriter
        {
            internal ErrorWriter()
            {
            }

            public void Write(string value)
            {
                WriteText(OrvaIO.ConsoleError, value);
            }

            public void Write(object value)
            {
                if (value != null)
                    Write(value.ToString());
            }

            public void Write(string format, params object[] args)
            {
                Write(String.Format(format, args));
            }

            public void WriteLine()
            {
                Write(Environment.NewLine);
            }

            public void WriteLine(string value)
            {
                Write(value + Environment.NewLine);
            }

            public void WriteLine(object value)
            {
                WriteLine(value == null ? null : value.ToString());
            }

            public void WriteLine(string format, params object[] args)
            {
                WriteLine(String.Format(format, args));
            }
        }

        public static void Write(char value) { Write(value.ToString()); }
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
