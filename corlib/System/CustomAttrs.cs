// Custom-attribute queries: the runtime decodes and constructs the attributes of one entity;
// inheritance along base types and the AttributeUsage rules are applied here.
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace System
{
    internal static partial class OrvaCustomAttrs
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern object[] GetCustomAttributesInternal(object obj, Type attributeType, bool pseudoAttrs);

        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern bool IsDefinedInternal(object obj, Type attributeType);

        private static AttributeUsageAttribute DefaultUsage = new AttributeUsageAttribute(AttributeTargets.All);

        private static AttributeUsageAttribute UsageOf(Type attributeClass)
        {
            if (attributeClass == typeof(AttributeUsageAttribute))
                return new AttributeUsageAttribute(AttributeTargets.Class);
            object[] usage = GetCustomAttributesInternal(attributeClass, typeof(AttributeUsageAttribute), false);
            if (usage.Length == 0)
                return DefaultUsage;
            return (AttributeUsageAttribute)usage[0];
        }

        private static void CheckProvider(object obj)
        {
            if (obj == null)
                throw new ArgumentNullException("element");
        }

        private static Array ToArray(List<object> items, Type attributeType)
        {
            Type element = attributeType == null ? typeof(Attribute) : attributeType;
            Array res = Array.CreateInstance(element, items.Count);
            for (int i = 0; i < items.Count; i++)
                res.SetValue(items[i], i);
            return res;
        }

        internal static object[] GetCustomAttributes(object obj, Type attributeType, bool inherit)
        {
            CheckProvider(obj);
            object[] own = GetCustomAttributesInternal(obj, attributeType, false);
            Type type = obj as Type;
            List<object> all = new List<object>();
            for (int i = 0; i < own.Length; i++)
                all.Add(own[i]);
            if (inherit && type != null) {
                for (Type b = type.BaseType; b != null; b = b.BaseType) {
                    object[] inherited = GetCustomAttributesInternal(b, attributeType, false);
                    for (int i = 0; i < inherited.Length; i++) {
                        Type ac = inherited[i].GetType();
                        AttributeUsageAttribute usage = UsageOf(ac);
                        if (!usage.Inherited)
                            continue;
                        if (!usage.AllowMultiple && Contains(all, ac))
                            continue;
                        all.Add(inherited[i]);
                    }
                }
            }
            return (object[])ToArray(all, attributeType);
        }

        private static bool Contains(List<object> items, Type attributeClass)
        {
            for (int i = 0; i < items.Count; i++)
                if (items[i].GetType() == attributeClass)
                    return true;
            return false;
        }

        internal static bool IsDefined(object obj, Type attributeType, bool inherit)
        {
            CheckProvider(obj);
            if (attributeType == null)
                throw new ArgumentNullException("attributeType");
            if (IsDefinedInternal(obj, attributeType))
                return true;
            if (!inherit || !(obj is Type))
                return false;
            return GetCustomAttributes(obj, attributeType, true).Length > 0;
        }

        internal static Attribute GetCustomAttribute(object obj, Type attributeType, bool inherit)
        {
            object[] found = GetCustomAttributes(obj, attributeType, inherit);
            if (found.Length == 0)
                return null;
            if (found.Length > 1)
                throw new AmbiguousMatchException("Multiple custom attributes of the same type found.");
            return (Attribute)found[0];
        }
    }

    public abstract partial class Attribute
    {
        private static void CheckType(Type attributeType)
        {
            if (attributeType == null)
                throw new ArgumentNullException("attributeType");
            if (!typeof(Attribute).IsAssignableFrom(attributeType))
                throw new ArgumentException("Type is not derived from System.Attribute.", "attributeType");
        }

        public static Attribute GetCustomAttribute(MemberInfo element, Type attributeType)
        {
            return GetCustomAttribute(element, attributeType, true);
        }

        public static Attribute GetCustomAttribute(MemberInfo element, Type attributeType, bool inherit)
        {
            CheckType(attributeType);
            return OrvaCustomAttrs.GetCustomAttribute(element, attributeType, inherit);
        }

        public static Attribute GetCustomAttribute(ParameterInfo element, Type attributeType)
        {
            CheckType(attributeType);
            return OrvaCustomAttrs.GetCustomAttribute(element, attributeType, false);
        }

        public static Attribute GetCustomAttribute(Assembly element, Type attributeType)
        {
            CheckType(attributeType);
            return OrvaCustomAttrs.GetCustomAttribute(element, attributeType, false);
        }

        public static Attribute GetCustomAttribute(Module element, Type attributeType)
        {
            CheckType(attributeType);
            return OrvaCustomAttrs.GetCustomAttribute(element, attributeType, false);
        }

        public static Attribute[] GetCustomAttributes(MemberInfo element)
        {
            return (Attribute[])OrvaCustomAttrs.GetCustomAttributes(element, null, true);
        }

        public static Attribute[] GetCustomAttributes(MemberInfo element, bool inherit)
        {
            return (Attribute[])OrvaCustomAttrs.GetCustomAttributes(element, null, inherit);
        }

        public static Attribute[] GetCustomAttributes(MemberInfo element, Type attributeType)
        {
            return GetCustomAttributes(element, attributeType, true);
        }

        public static Attribute[] GetCustomAttributes(MemberInfo element, Type attributeType, bool inherit)
        {
            CheckType(attributeType);
            return (Attribute[])OrvaCustomAttrs.GetCustomAttributes(element, attributeType, inherit);
        }

        public static Attribute[] GetCustomAttributes(ParameterInfo element)
        {
            return (Attribute[])OrvaCustomAttrs.GetCustomAttributes(element, null, false);
        }

        public static Attribute[] GetCustomAttributes(ParameterInfo element, Type attributeType)
        {
            CheckType(attributeType);
            return (Attribute[])OrvaCustomAttrs.GetCustomAttributes(element, attributeType, false);
        }

        public static Attribute[] GetCustomAttributes(Assembly element)
        {
            return (Attribute[])OrvaCustomAttrs.GetCustomAttributes(element, null, false);
        }

        public static Attribute[] GetCustomAttributes(Assembly element, Type attributeType)
        {
            CheckType(attributeType);
            return (Attribute[])OrvaCustomAttrs.GetCustomAttributes(element, attributeType, false);
        }

        public static bool IsDefined(MemberInfo element, Type attributeType)
        {
            return IsDefined(element, attributeType, true);
        }

        public static bool IsDefined(MemberInfo element, Type attributeType, bool inherit)
        {
            CheckType(attributeType);
            return OrvaCustomAttrs.IsDefined(element, attributeType, inherit);
        }

        public static bool IsDefined(ParameterInfo element, Type attributeType)
        {
            CheckType(attributeType);
            return OrvaCustomAttrs.IsDefined(element, attributeType, false);
        }

        public static bool IsDefined(Assembly element, Type attributeType)
        {
            CheckType(attributeType);
            return OrvaCustomAttrs.IsDefined(element, attributeType, false);
        }
    }
}

namespace System.Reflection
{
    public interface ICustomAttributeProvider
    {
        object[] GetCustomAttributes(bool inherit);
        object[] GetCustomAttributes(Type attributeType, bool inherit);
        bool IsDefined(Type attributeType, bool inherit);
    }

    [Serializable]
    public sealed class AmbiguousMatchException : SystemException
    {
        public AmbiguousMatchException() : base("Ambiguous matching in method resolution.")
        {
        }

        public AmbiguousMatchException(string message) : base(message)
        {
        }
    }

    [Serializable]
    public class CustomAttributeFormatException : FormatException
    {
        public CustomAttributeFormatException() : base("Binary format of the specified custom attribute was invalid.")
        {
        }

        public CustomAttributeFormatException(string message) : base(message)
        {
        }
    }

    public abstract partial class MemberInfo : ICustomAttributeProvider
    {
        public virtual object[] GetCustomAttributes(bool inherit)
        {
            return OrvaCustomAttrs.GetCustomAttributes(this, null, inherit);
        }

        public virtual object[] GetCustomAttributes(Type attributeType, bool inherit)
        {
            if (attributeType == null)
                throw new ArgumentNullException("attributeType");
            return OrvaCustomAttrs.GetCustomAttributes(this, attributeType, inherit);
        }

        public virtual bool IsDefined(Type attributeType, bool inherit)
        {
            return OrvaCustomAttrs.IsDefined(this, attributeType, inherit);
        }
    }

    public partial class Assembly : ICustomAttributeProvider
    {
        public virtual object[] GetCustomAttributes(bool inherit)
        {
            return OrvaCustomAttrs.GetCustomAttributes(this, null, false);
        }

        public virtual object[] GetCustomAttributes(Type attributeType, bool inherit)
        {
            if (attributeType == null)
                throw new ArgumentNullException("attributeType");
            return OrvaCustomAttrs.GetCustomAttributes(this, attributeType, false);
        }

        public virtual bool IsDefined(Type attributeType, bool inherit)
        {
            return OrvaCustomAttrs.IsDefined(this, attributeType, false);
        }
    }

    public partial class Module : ICustomAttributeProvider
    {
        public virtual object[] GetCustomAttributes(bool inherit)
        {
            return OrvaCustomAttrs.GetCustomAttributes(this, null, false);
        }

        public virtual object[] GetCustomAttributes(Type attributeType, bool inherit)
        {
            if (attributeType == null)
                throw new ArgumentNullException("attributeType");
            return OrvaCustomAttrs.GetCustomAttributes(this, attributeType, false);
        }

        public virtual bool IsDefined(Type attributeType, bool inherit)
        {
            return OrvaCustomAttrs.IsDefined(this, attributeType, false);
        }
    }

    public partial class ParameterInfo : ICustomAttributeProvider
    {
        public virtual object[] GetCustomAttributes(bool inherit)
        {
            return OrvaCustomAttrs.GetCustomAttributes(this, null, false);
        }

        public virtual object[] GetCustomAttributes(Type attributeType, bool inherit)
        {
            if (attributeType == null)
                throw new ArgumentNullException("attributeType");
            return OrvaCustomAttrs.GetCustomAttributes(this, attributeType, false);
        }

        public virtual bool IsDefined(Type attributeType, bool inherit)
        {
            return OrvaCustomAttrs.IsDefined(this, attributeType, false);
        }
    }
}
