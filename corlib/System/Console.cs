// Console output: text is encoded as UTF-8 here and written to the standard output handle.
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
    }
}
