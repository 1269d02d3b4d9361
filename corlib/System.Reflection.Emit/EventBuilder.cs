using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    [StructLayout(LayoutKind.Sequential)]
    public sealed class EventBuilder
    {
        internal string name;
        internal Type type;
        internal TypeBuilder typeb;
        internal CustomAttributeBuilder[] cattrs;
        internal MethodBuilder add_method;
        internal MethodBuilder remove_method;
        internal MethodBuilder raise_method;
        internal MethodBuilder[] other_methods;
        internal EventAttributes attrs;
        internal int table_idx;

        internal EventBuilder(TypeBuilder tb, string eventName, EventAttributes eventAttrs, Type eventType)
        {
            name = eventName;
            attrs = eventAttrs;
            type = eventType;
            typeb = tb;
        }

        private void CheckAccessor(MethodBuilder mdBuilder)
        {
            if (mdBuilder == null)
                throw new ArgumentNullException("mdBuilder");
            if (typeb.createTypeCalled)
                throw EmitUtil.Created();
            if ((object) mdBuilder.type != (object) typeb)
                throw new ArgumentException("The accessor must be a method of the event's type.", "mdBuilder");
        }

        public void SetAddOnMethod(MethodBuilder mdBuilder)
        {
            CheckAccessor(mdBuilder);
            add_method = mdBuilder;
        }

        public void SetRemoveOnMethod(MethodBuilder mdBuilder)
        {
            CheckAccessor(mdBuilder);
            remove_method = mdBuilder;
        }

        public void SetRaiseMethod(MethodBuilder mdBuilder)
        {
            CheckAccessor(mdBuilder);
            raise_method = mdBuilder;
        }

        public void AddOtherMethod(MethodBuilder mdBuilder)
        {
            CheckAccessor(mdBuilder);
            EmitUtil.Append(ref other_methods, mdBuilder);
        }

        public void SetCustomAttribute(CustomAttributeBuilder customBuilder)
        {
            if (customBuilder == null)
                throw new ArgumentNullException("customBuilder");
            if (typeb.createTypeCalled)
                throw EmitUtil.Created();
            EmitUtil.Append(ref cattrs, customBuilder);
        }

        public void SetCustomAttribute(ConstructorInfo con, byte[] binaryAttribute)
        {
            SetCustomAttribute(new CustomAttributeBuilder(con, binaryAttribute));
        }
    }
}
