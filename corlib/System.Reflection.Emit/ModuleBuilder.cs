using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public abstract partial class ModuleBuilder : Module
    {
        internal IntPtr dynamic_image;
        internal int num_types;
        internal TypeBuilder[] types;
        internal CustomAttributeBuilder[] cattrs;
        internal byte[] guid;
        internal int table_idx;
        internal AssemblyBuilder assemblyb;
        internal MethodBuilder[] global_methods;
        internal FieldBuilder[] global_fields;
        internal bool is_main;
        internal OrvaResource[] resources;
        internal TypeBuilder global_type;
        internal Type global_type_created;
        internal bool transient;
    }
}
