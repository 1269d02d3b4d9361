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

        public System.Reflection.Emit.AssemblyBuilder DefineDynamicAssembly(AssemblyName name,
                System.Reflection.Emit.AssemblyBuilderAccess access)
        {
            return DefineDynamicAssembly(name, access, null);
        }

        public System.Reflection.Emit.AssemblyBuilder DefineDynamicAssembly(AssemblyName name,
                System.Reflection.Emit.AssemblyBuilderAccess access, string dir)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            return new System.Reflection.Emit.AssemblyBuilder(name, dir, access, false);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern AppDomain getRootDomain();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern AppDomain createDomain(string friendlyName, AppDomainSetup info);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int GetIDFromDomain();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Assembly LoadAssembly(string assemblyRef, object securityEvidence, bool refOnly);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern Assembly LoadAssemblyRaw(byte[] rawAssembly, byte[] rawSymbolStore, object securityEvidence,
                                                bool refonly);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int ExecuteAssembly(Assembly a, string[] args);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern AppDomain InternalSetDomain(AppDomain context);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern AppDomain InternalSetDomainByID(int domain_id);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void InternalPushDomainRef(AppDomain domain);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void InternalPushDomainRefByID(int domain_id);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern void InternalPopDomainRef();

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern Context InternalSetContext(Context context);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern Context InternalGetContext();

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern Context InternalGetDefaultContext();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void InternalUnload(int domain_id);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool InternalIsFinalizingForUnload(int domain_id);

        public int Id
        {
            get { return GetIDFromDomain(); }
        }

        public bool IsFinalizingForUnload()
        {
            return InternalIsFinalizingForUnload(GetIDFromDomain());
        }

        public static AppDomain CreateDomain(string friendlyName)
        {
            return CreateDomain(friendlyName, null, null);
        }

        public static AppDomain CreateDomain(string friendlyName, object securityInfo)
        {
            return CreateDomain(friendlyName, securityInfo, null);
        }

        public static AppDomain CreateDomain(string friendlyName, object securityInfo, AppDomainSetup info)
        {
            if (friendlyName == null)
                throw new ArgumentNullException("friendlyName");
            if (info == null)
                info = new AppDomainSetup();
            return createDomain(friendlyName, info);
        }

        public static AppDomain CreateDomain(string friendlyName, object securityInfo, string appBasePath,
                                             string appRelativeSearchPath, bool shadowCopyFiles)
        {
            AppDomainSetup info = new AppDomainSetup();
            info.ApplicationBase = appBasePath;
            info.PrivateBinPath = appRelativeSearchPath;
            if (shadowCopyFiles)
                info.ShadowCopyFiles = "true";
            return CreateDomain(friendlyName, securityInfo, info);
        }

        public static void Unload(AppDomain domain)
        {
            if (domain == null)
                throw new ArgumentNullException("domain");
            InternalUnload(domain.GetIDFromDomain());
        }

        // There are no proxies: work meant for another domain switches the thread into it and
        // back. The reference keeps the domain from being unloaded under the thread.
        private AppDomain Enter()
        {
            InternalPushDomainRef(this);
            try {
                return InternalSetDomain(this);
            } catch {
                InternalPopDomainRef();
                throw;
            }
        }

        private static void Leave(AppDomain previous)
        {
            try {
                InternalSetDomain(previous);
            } finally {
                InternalPopDomainRef();
            }
        }

        public int ExecuteAssembly(string assemblyFile)
        {
            return ExecuteAssembly(assemblyFile, null, null);
        }

        public int ExecuteAssembly(string assemblyFile, object assemblySecurity)
        {
            return ExecuteAssembly(assemblyFile, assemblySecurity, null);
        }

        public int ExecuteAssembly(string assemblyFile, object assemblySecurity, string[] args)
        {
            if (assemblyFile == null)
                throw new ArgumentNullException("assemblyFile");
            AppDomain previous = Enter();
            try {
                Assembly a = Assembly.LoadFrom(assemblyFile);
                return ExecuteAssembly(a, args);
            } finally {
                Leave(previous);
            }
        }

        public Assembly Load(string assemblyString)
        {
            return Load(assemblyString, null, false);
        }

        internal Assembly Load(string assemblyString, object assemblySecurity, bool refonly)
        {
            if (assemblyString == null)
                throw new ArgumentNullException("assemblyString");
            if (assemblyString.Length == 0)
                throw new ArgumentException("assemblyString cannot have zero length");
            AppDomain previous = Enter();
            try {
                Assembly a = LoadAssembly(assemblyString, assemblySecurity, refonly);
                if (a == null)
                    throw new System.IO.FileNotFoundException(null, assemblyString);
                return a;
            } finally {
                Leave(previous);
            }
        }

        public Assembly Load(byte[] rawAssembly)
        {
            return Load(rawAssembly, null);
        }

        public Assembly Load(byte[] rawAssembly, byte[] rawSymbolStore)
        {
            if (rawAssembly == null)
                throw new ArgumentNullException("rawAssembly");
            AppDomain previous = Enter();
            try {
                return LoadAssemblyRaw(rawAssembly, rawSymbolStore, null, false);
            } finally {
                Leave(previous);
            }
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
            set {
                application_base = value;
                path_changed = true;
            }
        }

        public string CachePath
        {
            get { return cache_path; }
            set { cache_path = value; }
        }

        public string ShadowCopyFiles
        {
            get { return shadow_copy_files; }
            set { shadow_copy_files = value; }
        }

        public string ShadowCopyDirectories
        {
            get { return shadow_copy_directories; }
            set { shadow_copy_directories = value; }
        }

        public string PrivateBinPathProbe
        {
            get { return private_bin_path_probe; }
            set {
                private_bin_path_probe = value;
                path_changed = true;
            }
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
            set {
                private_bin_path = value;
                path_changed = true;
            }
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
            current = System.Threading.ExecutionContext.Capture();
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
