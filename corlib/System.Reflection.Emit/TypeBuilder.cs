using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class TypeBuilder : Type
    {
        internal string tname;
        internal string nspace;
        internal Type parent;
        internal Type nesting_type;
        internal Type[] interfaces;
        internal int num_methods;
        internal MethodBuilder[] methods;
        internal ConstructorBuilder[] ctors;
        internal PropertyBuilder[] properties;
        internal int num_fields;
        internal FieldBuilder[] fields;
        internal EventBuilder[] events;
        internal CustomAttributeBuilder[] cattrs;
        internal TypeBuilder[] subtypes;
        internal TypeAttributes attrs;
        internal int table_idx;
        internal ModuleBuilder pmodule;
        internal int class_size;
        internal PackingSize packing_size;
        internal IntPtr generic_container;
        internal GenericTypeParameterBuilder[] generic_params;
        internal RefEmitPermissionSet[] permissions;
        internal Type created;
        internal string fullname;
        internal bool createTypeCalled;
        internal Type underlying_type;
    }
}
