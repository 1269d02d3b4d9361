using System;
using System.Runtime.CompilerServices;

namespace System
{
    // The process environment, host and user, over the runtime's internal calls.
    public static partial class Environment
    {
        public static string GetEnvironmentVariable(string variable)
        {
            if (variable == null)
                throw new ArgumentNullException("variable");
            return internalGetEnvironmentVariable(variable);
        }

        public static void SetEnvironmentVariable(string variable, string value)
        {
            if (variable == null)
                throw new ArgumentNullException("variable");
            if (variable.Length == 0)
                throw new ArgumentException("String cannot be of zero length.", "variable");
            if (variable[0] == '\0' || variable.IndexOf('=') >= 0)
                throw new ArgumentException("Environment variable name cannot contain an equal character.", "variable");
            // A null or empty value removes the variable.
            InternalSetEnvironmentVariable(variable, value);
        }

        public static string[] GetLogicalDrives()
        {
            return GetLogicalDrivesInternal();
        }

        public static extern string MachineName
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string UserName
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool HasShutdownStarted
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // The class library's platform identifier: a Unix host.
        internal static extern int Platform
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern string GetOSVersionString();
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern string[] GetEnvironmentVariableNames();
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern string internalGetHome();
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern string internalGetEnvironmentVariable(string variable);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void InternalSetEnvironmentVariable(string variable, string value);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern string[] GetLogicalDrivesInternal();
    }

    public static partial class Convert
    {
        public static byte[] FromBase64String(string s)
        {
            if (s == null)
                throw new ArgumentNullException("s");
            return InternalFromBase64String(s, true);
        }

        public static byte[] FromBase64CharArray(char[] inArray, int offset, int length)
        {
            if (inArray == null)
                throw new ArgumentNullException("inArray");
            return InternalFromBase64CharArray(inArray, offset, length);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern byte[] InternalFromBase64String(string str, bool allowWhitespaceOnly);
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern byte[] InternalFromBase64CharArray(char[] arr, int offset, int length);
    }

    public partial struct Double
    {
        // The native converter reads the invariant form only: an optional sign, digits, a point and
        // an exponent, nothing else (NumberParse.InvariantText).
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern unsafe bool ParseImpl(byte* text, out double result);
    }
}

namespace System.IO
{
    public static partial class Path
    {
        public static string GetTempPath()
        {
            string path = get_temp_path();
            if (path.Length > 0 && path[path.Length - 1] != '/')
                path += "/";
            return path;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern string get_temp_path();
    }
}
