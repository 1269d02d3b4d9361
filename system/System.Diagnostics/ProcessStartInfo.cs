// What to start: the runtime reads these fields by offset (corlib/LAYOUTS.md).
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace System.Diagnostics
{
    public enum ProcessWindowStyle
    {
        Normal = 0,
        Hidden = 1,
        Minimized = 2,
        Maximized = 3,
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class ProcessStartInfo
    {
        internal string filename;
        internal string arguments;
        internal string working_directory;
        internal string verb;
        internal ProcessWindowStyle window_style;
        internal bool error_dialog;
        internal IntPtr error_dialog_parent_handle;
        internal bool use_shell_execute = true;
        internal string username;
        internal string domain;
        internal object password;
        internal bool load_user_profile;
        internal bool redirect_standard_input;
        internal bool redirect_standard_output;
        internal bool redirect_standard_error;
        internal bool create_no_window;
        internal Dictionary<string, string> environment;

        public ProcessStartInfo()
        {
        }

        public ProcessStartInfo(string fileName)
        {
            filename = fileName;
        }

        public ProcessStartInfo(string fileName, string arguments)
        {
            filename = fileName;
            this.arguments = arguments;
        }

        public string FileName { get { return filename ?? ""; } set { filename = value; } }
        public string Arguments { get { return arguments ?? ""; } set { arguments = value; } }
        public string WorkingDirectory { get { return working_directory ?? ""; } set { working_directory = value; } }
        public string Verb { get { return verb ?? ""; } set { verb = value; } }
        public ProcessWindowStyle WindowStyle { get { return window_style; } set { window_style = value; } }
        public bool ErrorDialog { get { return error_dialog; } set { error_dialog = value; } }
        public IntPtr ErrorDialogParentHandle { get { return error_dialog_parent_handle; } set { error_dialog_parent_handle = value; } }
        public bool UseShellExecute { get { return use_shell_execute; } set { use_shell_execute = value; } }
        public string UserName { get { return username ?? ""; } set { username = value; } }
        public string Domain { get { return domain ?? ""; } set { domain = value; } }
        public bool LoadUserProfile { get { return load_user_profile; } set { load_user_profile = value; } }
        public bool RedirectStandardInput { get { return redirect_standard_input; } set { redirect_standard_input = value; } }
        public bool RedirectStandardOutput { get { return redirect_standard_output; } set { redirect_standard_output = value; } }
        public bool RedirectStandardError { get { return redirect_standard_error; } set { redirect_standard_error = value; } }
        public bool CreateNoWindow { get { return create_no_window; } set { create_no_window = value; } }

        // The child's whole environment once touched (a null value leaves the name out).
        public Dictionary<string, string> EnvironmentVariables
        {
            get
            {
                if (environment == null)
                    environment = new Dictionary<string, string>();
                return environment;
            }
        }

        internal bool HaveEnvVars
        {
            get { return environment != null; }
        }
    }
}
