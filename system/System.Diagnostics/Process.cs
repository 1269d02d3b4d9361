// Processes through the runtime's process handles: starting (with pipes for redirected
// streams), waiting, exit codes, times, killing and listing.
using System.Collections.Generic;
using System.ComponentModel;
using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace System.Diagnostics
{
    public class Process : IDisposable
    {
        // Filled by the runtime's start calls (corlib/LAYOUTS.md); on failure pid is minus the
        // Win32 error.
        [StructLayout(LayoutKind.Sequential)]
        internal struct ProcInfo
        {
            public IntPtr process_handle;
            public IntPtr thread_handle;
            public int pid;
            public int tid;
            public string[] envKeys;
            public string[] envValues;
            public string UserName;
            public string Domain;
            public IntPtr Password;
            public bool LoadUserProfile;
        }

        // A duplicate of a process handle that can be waited on and closed on its own.
        internal sealed class ProcessWaitHandle : IDisposable
        {
            private IntPtr handle;

            internal ProcessWaitHandle(IntPtr process_handle)
            {
                handle = ProcessHandle_duplicate(process_handle);
            }

            internal IntPtr Handle
            {
                get { return handle; }
            }

            public void Dispose()
            {
                if (handle != IntPtr.Zero) {
                    ProcessHandle_close(handle);
                    handle = IntPtr.Zero;
                }
            }

            [MethodImpl(MethodImplOptions.InternalCall)]
            private static extern IntPtr ProcessHandle_duplicate(IntPtr handle);

            [MethodImpl(MethodImplOptions.InternalCall)]
            private static extern void ProcessHandle_close(IntPtr handle);
        }

        // Bytes of a redirected stream read to its end.
        public sealed class PipeReader
        {
            private readonly IntPtr handle;

            internal PipeReader(IntPtr handle)
            {
                this.handle = handle;
            }

            public string ReadToEnd()
            {
                byte[] all = new byte[0];
                byte[] buffer = new byte[4096];
                for (;;) {
                    OrvaIOError error;
                    int n = OrvaIO.Read(handle, buffer, 0, buffer.Length, out error);
                    if (n <= 0)
                        break;
                    byte[] grown = new byte[all.Length + n];
                    Array.Copy(all, grown, all.Length);
                    Array.Copy(buffer, 0, grown, all.Length, n);
                    all = grown;
                }
                return Encoding.UTF8.GetString(all);
            }
        }

        private IntPtr process_handle;
        private int pid;
        private ProcessStartInfo start_info;
        private PipeReader output_reader;
        private PipeReader error_reader;
        private IntPtr output_handle;
        private IntPtr error_handle;

        public Process()
        {
        }

        private Process(IntPtr handle, int id)
        {
            process_handle = handle;
            pid = id;
        }

        public ProcessStartInfo StartInfo
        {
            get
            {
                if (start_info == null)
                    start_info = new ProcessStartInfo();
                return start_info;
            }
            set { start_info = value; }
        }

        public int Id
        {
            get { return pid; }
        }

        public IntPtr Handle
        {
            get
            {
                if (process_handle == IntPtr.Zero)
                    process_handle = GetProcess_internal(pid);
                if (process_handle == IntPtr.Zero)
                    throw new InvalidOperationException("No process is associated with this object.");
                return process_handle;
            }
        }

        public PipeReader StandardOutput
        {
            get
            {
                if (output_reader == null)
                    throw new InvalidOperationException("Standard output has not been redirected");
                return output_reader;
            }
        }

        public PipeReader StandardError
        {
            get
            {
                if (error_reader == null)
                    throw new InvalidOperationException("Standard error has not been redirected");
                return error_reader;
            }
        }

        public bool HasExited
        {
            get { return WaitForExit_internal(Handle, 0); }
        }

        public int ExitCode
        {
            get
            {
                if (!HasExited)
                    throw new InvalidOperationException("The process must exit before getting the requested information.");
                return ExitCode_internal(Handle);
            }
        }

        public TimeSpan UserProcessorTime
        {
            get { return new TimeSpan(Times(Handle, 0)); }
        }

        public TimeSpan PrivilegedProcessorTime
        {
            get { return new TimeSpan(Times(Handle, 1)); }
        }

        public TimeSpan TotalProcessorTime
        {
            get { return new TimeSpan(Times(Handle, 2)); }
        }

        public string ProcessName
        {
            get { return ProcessName_internal(Handle); }
        }

        public ProcessModule[] Modules
        {
            get
            {
                object[] mods = GetModules_internal(Handle);
                if (mods == null)
                    return new ProcessModule[0];
                ProcessModule[] result = new ProcessModule[mods.Length];
                for (int i = 0; i < mods.Length; i++)
                    result[i] = (ProcessModule)mods[i];
                return result;
            }
        }

        public bool Start()
        {
            ProcessStartInfo si = StartInfo;
            if (si.FileName.Length == 0)
                throw new InvalidOperationException("File name has not been set");
            ProcInfo info = new ProcInfo();
            bool ok;
            if (si.UseShellExecute) {
                ok = ShellExecuteEx_internal(si, ref info);
            } else {
                ok = StartWithCreateProcess(si, ref info);
            }
            if (!ok) {
                int error = -info.pid;
                if (error == 0)
                    error = 2;
                throw new Win32Exception(error);
            }
            process_handle = info.process_handle;
            pid = info.pid;
            return true;
        }

        private bool StartWithCreateProcess(ProcessStartInfo si, ref ProcInfo info)
        {
            IntPtr stdin_read = OrvaIO.ConsoleInput, stdin_write = IntPtr.Zero;
            IntPtr stdout_read = IntPtr.Zero, stdout_write = OrvaIO.ConsoleOutput;
            IntPtr stderr_read = IntPtr.Zero, stderr_write = OrvaIO.ConsoleError;
            OrvaIOError unused;
            if (si.RedirectStandardInput && !OrvaIO.CreatePipe(out stdin_read, out stdin_write))
                throw new IOException("Error creating standard input pipe");
            if (si.RedirectStandardOutput && !OrvaIO.CreatePipe(out stdout_read, out stdout_write))
                throw new IOException("Error creating standard output pipe");
            if (si.RedirectStandardError && !OrvaIO.CreatePipe(out stderr_read, out stderr_write))
                throw new IOException("Error creating standard error pipe");
            if (si.HaveEnvVars) {
                List<string> keys = new List<string>();
                List<string> values = new List<string>();
                foreach (KeyValuePair<string, string> entry in si.EnvironmentVariables) {
                    keys.Add(entry.Key);
                    values.Add(entry.Value);
                }
                info.envKeys = keys.ToArray();
                info.envValues = values.ToArray();
            }
            bool ok = CreateProcess_internal(si, stdin_read, stdout_write, stderr_write, ref info);
            // The child holds its ends now; ours go.
            if (si.RedirectStandardInput) {
                OrvaIO.Close(stdin_read, out unused);
                if (!ok)
                    OrvaIO.Close(stdin_write, out unused);
            }
            if (si.RedirectStandardOutput) {
                OrvaIO.Close(stdout_write, out unused);
                if (ok) {
                    output_handle = stdout_read;
                    output_reader = new PipeReader(stdout_read);
                } else {
                    OrvaIO.Close(stdout_read, out unused);
                }
            }
            if (si.RedirectStandardError) {
                OrvaIO.Close(stderr_write, out unused);
                if (ok) {
                    error_handle = stderr_read;
                    error_reader = new PipeReader(stderr_read);
                } else {
                    OrvaIO.Close(stderr_read, out unused);
                }
            }
            return ok;
        }

        // Starts the program; the process id of the failed attempt is kept in the error.
        public static Process Start(ProcessStartInfo startInfo)
        {
            Process p = new Process();
            p.StartInfo = startInfo;
            p.Start();
            return p;
        }

        public static Process Start(string fileName, string arguments)
        {
            return Start(new ProcessStartInfo(fileName, arguments));
        }

        public void WaitForExit()
        {
            WaitForExit_internal(Handle, -1);
        }

        public bool WaitForExit(int milliseconds)
        {
            return WaitForExit_internal(Handle, milliseconds);
        }

        public void Kill()
        {
            Kill_internal(Handle, 9);
        }

        public static Process GetCurrentProcess()
        {
            int id = GetPid_internal();
            return new Process(GetProcess_internal(id), id);
        }

        public static Process GetProcessById(int processId)
        {
            IntPtr handle = GetProcess_internal(processId);
            if (handle == IntPtr.Zero)
                throw new ArgumentException("Can't find process with ID " + processId.ToString());
            return new Process(handle, processId);
        }

        public static Process[] GetProcesses()
        {
            int[] pids = GetProcesses_internal();
            Process[] procs = new Process[pids.Length];
            for (int i = 0; i < pids.Length; i++)
                procs[i] = new Process(IntPtr.Zero, pids[i]);
            return procs;
        }

        public void Close()
        {
            Dispose();
        }

        public void Dispose()
        {
            OrvaIOError unused;
            if (output_handle != IntPtr.Zero) {
                OrvaIO.Close(output_handle, out unused);
                output_handle = IntPtr.Zero;
            }
            if (error_handle != IntPtr.Zero) {
                OrvaIO.Close(error_handle, out unused);
                error_handle = IntPtr.Zero;
            }
            if (process_handle != IntPtr.Zero) {
                Process_free_internal(process_handle);
                process_handle = IntPtr.Zero;
            }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool CreateProcess_internal(ProcessStartInfo startInfo, IntPtr stdin, IntPtr stdout,
                                                          IntPtr stderr, ref ProcInfo procInfo);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool ShellExecuteEx_internal(ProcessStartInfo startInfo, ref ProcInfo procInfo);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern IntPtr GetProcess_internal(int pid);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int GetPid_internal();
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void Process_free_internal(IntPtr handle);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern bool WaitForExit_internal(IntPtr handle, int ms);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern bool WaitForInputIdle_internal(IntPtr handle, int ms);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int ExitCode_internal(IntPtr handle);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern long StartTime_internal(IntPtr handle);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern long ExitTime_internal(IntPtr handle);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern long Times(IntPtr handle, int type);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool Kill_internal(IntPtr handle, int signo);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int GetPriorityClass(IntPtr handle, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool SetPriorityClass(IntPtr handle, int priority, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool GetWorkingSet_internal(IntPtr handle, out int min, out int max);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool SetWorkingSet_internal(IntPtr handle, int min, int max, bool use_min);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern long GetProcessData(int pid, int data_type, out int error);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int[] GetProcesses_internal();
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string ProcessName_internal(IntPtr handle);
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern object[] GetModules_internal(IntPtr handle);
    }
}
