using System.Runtime.CompilerServices;

namespace System
{
    public abstract partial class Type
    {
        public virtual bool IsSecurityCritical
        {
            get { throw new NotImplementedException(); }
        }

        public virtual bool IsSecuritySafeCritical
        {
            get { throw new NotImplementedException(); }
        }

        public virtual bool IsSecurityTransparent
        {
            get { throw new NotImplementedException(); }
        }
    }

    // The levels come from the CoreCLR security attributes of the class and its enclosing
    // classes: 0 transparent, 1 safe-critical, 2 critical. Only platform code has levels above 0.
    internal partial class OrvaType
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern int get_core_clr_security_level();

        public override bool IsSecurityCritical
        {
            get { return get_core_clr_security_level() > 0; }
        }

        public override bool IsSecuritySafeCritical
        {
            get { return get_core_clr_security_level() == 1; }
        }

        public override bool IsSecurityTransparent
        {
            get { return get_core_clr_security_level() == 0; }
        }
    }
}
