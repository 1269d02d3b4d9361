using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Security
{
    // The base, non-CAS and choice actions of one query, filled by the runtime.
    [StructLayout(LayoutKind.Sequential)]
    internal struct RuntimeDeclSecurityActions
    {
        internal RuntimeDeclSecurityEntry cas;
        internal RuntimeDeclSecurityEntry noncas;
        internal RuntimeDeclSecurityEntry choice;
    }

    // The security manager of the code-access mode. This runtime evaluates no permission set:
    // every demand the runtime hands over is granted.
    public static class SecurityManager
    {
        // Inheritance demands the runtime has handed over; read by tests through reflection.
        private static int inheritance_demands;

        public static extern bool SecurityEnabled
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        public static extern bool CheckExecutionRights
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        internal static extern bool RequiresElevatedPermissions
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern unsafe bool GetLinkDemandSecurity(MethodBase method, RuntimeDeclSecurityActions* cdecl,
                                                                 RuntimeDeclSecurityActions* mdecl);

        // Called by generated code with an exception made when the method was compiled.
        internal static void ThrowException(Exception ex)
        {
            throw ex;
        }

        // Demands at method entry.
        internal static bool InternalDemand(IntPtr permissions, int length)
        {
            return true;
        }

        internal static bool InternalDemandChoice(IntPtr permissions, int length)
        {
            return true;
        }

        internal static void DemandUnmanaged()
        {
        }

        // Inheritance demand of a class's parent or of an overridden method.
        private static unsafe bool InheritanceDemand(AppDomain ad, Assembly a, RuntimeDeclSecurityActions* actions)
        {
            System.Threading.Interlocked.Increment(ref inheritance_demands);
            return true;
        }

        private static unsafe Exception InheritanceDemandSecurityException(int* reason, Assembly a, Type t, MethodInfo method)
        {
            string what = method != null ? method.Name : (t != null ? t.FullName : null);
            throw new SecurityException("Inheritance demand failed for " + what + ".");
        }

        // Link demands decided when a call is compiled.
        private static unsafe bool LinkDemand(Assembly a, RuntimeDeclSecurityActions* klass, RuntimeDeclSecurityActions* method)
        {
            return true;
        }

        private static bool LinkDemandFullTrust(Assembly a)
        {
            return true;
        }

        private static bool LinkDemandUnmanaged(Assembly a)
        {
            return true;
        }

        private static Exception LinkDemandSecurityException(int securityViolation, IntPtr methodHandle)
        {
            // Called at a call site that failed its link demand: the call must not happen.
            throw new SecurityException("Link demand failed.");
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, AllowMultiple = false, Inherited = false)]
    public sealed class AllowPartiallyTrustedCallersAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Method | AttributeTargets.Interface | AttributeTargets.Delegate,
                    AllowMultiple = true, Inherited = false)]
    public sealed class SuppressUnmanagedCodeSecurityAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = false, Inherited = false)]
    public sealed class SecurityCriticalAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.All, AllowMultiple = false, Inherited = false)]
    public sealed class SecuritySafeCriticalAttribute : Attribute
    {
    }
}

namespace System.Security
{
    // The security frames of the calling stack, built by the runtime from declarative security.
    internal static class SecurityFrame
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern RuntimeSecurityFrame _GetSecurityFrame(int skip);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern RuntimeSecurityFrame[] _GetSecurityStack(int skip);
    }
}
