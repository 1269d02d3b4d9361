// Application domains, their setup, and the remoting records the runtime fills (contexts,
// asynchronous results, method messages).
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Remoting.Contexts;

namespace System
{
    [Serializable]
    public delegate void UnhandledExceptionEventHandler(object sender, UnhandledExceptionEventArgs e);

    [Serializable]
    public delegate Assembly ResolveEventHandler(object sender, ResolveEventArgs args);

    [Serializable]
    public delegate void AssemblyLoadEventHandler(object sender, AssemblyLoadEventArgs args);

    [Serializable]
    public class UnhandledExceptionEventArgs : EventArgs
    {
        private readonly object exception;
        private readonly bool m_isTerminating;

        public UnhandledExceptionEventArgs(object exception, bool isTerminating)
        {
            this.exception = exception;
            m_isTerminating = isTerminating;
        }

        public object ExceptionObject
        {
            get { return exception; }
        }

        public bool IsTerminating
        {
            get { return m_isTerminating; }
        }
    }

    public class ResolveEventArgs : EventArgs
    {
        private readonly string m_Name;

        public ResolveEventArgs(string name)
        {
            m_Name = name;
        }

        public string Name
        {
            get { return m_Name; }
        }
    }

    public class AssemblyLoadEventArgs : EventArgs
    {
        private readonly Assembly m_loadedAssembly;

        public AssemblyLoadEventArgs(Assembly loadedAssembly)
        {
            m_loadedAssembly = loadedAssembly;
        }

        public Assembly LoadedAssembly
        {
            get { return m_loadedAssembly; }
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class AppDomain : MarshalByRefObject
    {
        // The runtime's domain record.
        private IntPtr _orva_app_domain;

        // The runtime finds these by name and raises them through the Do* methods below.
        public event AssemblyLoadEventHandler AssemblyLoad;
        public event ResolveEventHandler AssemblyResolve;
        public event EventHandler DomainUnload;
        public event EventHandler ProcessExit;
        public event ResolveEventHandler TypeResolve;
        public event UnhandledExceptionEventHandler UnhandledException;

        private AppDomain()
        {
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern AppDomain getCurDomain();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern string getFriendlyName();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern AppDomainSetup getSetup();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Assembly[] GetAssemblies(bool refOnly);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern object GetData(string name);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern void SetData(string name, object data);

        public static AppDomain CurrentDomain
        {
            get { return getCurDomain(); }
        }

        public string FriendlyName
        {
            get { return getFriendlyName(); }
        }

        public AppDomainSetup SetupInformation
        {
            get { return getSetup(); }
        }

        public string BaseDirectory
        {
            get { return getSetup().ApplicationBase; }
        }

        public Assembly[] GetAssemblies()
        {
            return GetAssemblies(false);
        }

        private void DoAssemblyLoad(Assembly assembly)
        {
            AssemblyLoadEventHandler handler = AssemblyLoad;
            if (handler != null)
                handler(this, new AssemblyLoadEventArgs(assembly));
        }

        // The first handler that answers wins.
        private Assembly DoAssemblyResolve(string name, bool refonly)
        {
            ResolveEventHandler handler = AssemblyResolve;
            if (handler == null)
                return null;
            Delegate[] list = handler.GetInvocationList();
            for (int i = 0; i < list.Length; i++) {
                Assembly assembly = ((ResolveEventHandler)list[i])(this, new ResolveEventArgs(name));
                if (assembly != null)
                    return assembly;
            }
            return null;
        }

        // Called with the type name, or with the type builder of a type under construction.
        private Assembly DoTypeResolve(object name_or_tb)
        {
            ResolveEventHandler handler = TypeResolve;
            if (handler == null || name_or_tb == null)
                return null;
            string name = name_or_tb as string;
            if (name == null)
                name = name_or_tb.ToString();
            Delegate[] list = handler.GetInvocationList();
            for (int i = 0; i < list.Length; i++) {
                Assembly assembly = ((ResolveEventHandler)list[i])(this, new ResolveEventArgs(name));
                if (assembly != null)
                    return assembly;
            }
            return null;
        }

        private void DoDomainUnload()
        {
            EventHandler handler = DomainUnload;
            if (handler != null)
                handler(this, null);
        }
    }

    // The runtime reads and copies these fields in this order (see LAYOUTS.md).
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AppDomainSetup
    {
        private string application_base;
        private string application_name;
        private string cache_path;
        private string configuration_file;
        private string dynamic_base;
        private string license_file;
        private string private_bin_path;
        private string private_bin_path_probe;
        private string shadow_copy_directories;
        private string shadow_copy_files;
        private bool publisher_policy;
        private bool path_changed;
        private int loader_optimization;
        private bool disallow_binding_redirects;
        private bool disallow_code_downloads;
        private object _activationArguments;
        private object domain_initializer;
        private object application_trust;
        private string[] domain_initializer_args;
        private bool disallow_appbase_probe;
        private byte[] configuration_bytes;
        private byte[] serialized_non_primitives;

        public AppDomainSetup()
        {
        }

        public string ApplicationBase
        {
            get { return application_base; }
            set { application_base = value; }
        }

        public string ApplicationName
        {
            get { return application_name; }
            set { application_name = value; }
        }

        public string ConfigurationFile
        {
            get { return configuration_file; }
            set { configuration_file = value; }
        }

        public string PrivateBinPath
        {
            get { return private_bin_path; }
            set { private_bin_path = value; }
        }
    }

    // One asynchronous call queued by the runtime's thread pool: the message, the callback's
    // Invoke method, the callback, the state, the result and the out arguments.
    [StructLayout(LayoutKind.Sequential)]
    internal class OrvaAsyncCall
    {
        private object msg;
        private IntPtr cb_method;
        private object cb_target;
        private object state;
        private object res;
        private object out_args;
    }
}

namespace System.Runtime.Remoting.Contexts
{
    [StructLayout(LayoutKind.Sequential)]
    public class Context
    {
        private int domain_id;
        private int context_id;
        private IntPtr static_data;

        private Context()
        {
        }

        public int ContextID
        {
            get { return context_id; }
        }
    }
}

namespace System.Runtime.Remoting.Messaging
{
    [StructLayout(LayoutKind.Sequential)]
    public class AsyncResult : IAsyncResult
    {
        private object async_state;
        private System.Threading.WaitHandle handle;
        private object async_delegate;
        private IntPtr data;
        private object object_data;
        private bool sync_completed;
        private bool completed;
        private bool endinvoke_called;
        private object async_callback;
        private System.Threading.ExecutionContext current;
        private System.Threading.ExecutionContext original;
        private long add_time;

        internal AsyncResult()
        {
        }

        // A thread-pool job: the worker invokes the delegate with the state.
        internal AsyncResult(Delegate callback, object state)
        {
            async_delegate = callback;
            async_state = state;
        }

        public virtual object AsyncState
        {
            get { return async_state; }
        }

        public virtual System.Threading.WaitHandle AsyncWaitHandle
        {
            get {
                lock (this) {
                    if (handle == null)
                        handle = new System.Threading.ManualResetEvent(completed);
                    return handle;
                }
            }
        }

        public virtual bool CompletedSynchronously
        {
            get { return sync_completed; }
        }

        public virtual bool IsCompleted
        {
            get { return completed; }
        }

        public bool EndInvokeCalled
        {
            get { return endinvoke_called; }
            set { endinvoke_called = value; }
        }

        public virtual object AsyncDelegate
        {
            get { return async_delegate; }
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    internal class OrvaMethodMessage
    {
        private MethodInfo method;
        private object[] args;
        private string[] names;
        private byte[] arg_types;
        private object ctx;
        private object rval;
        private Exception exc;
        private AsyncResult asyncResult;
        private int call_type;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void InitMessage(MethodBase method, object[] out_args);

        internal OrvaMethodMessage(MethodBase method, object[] out_args)
        {
            InitMessage(method, out_args);
        }
    }
}
