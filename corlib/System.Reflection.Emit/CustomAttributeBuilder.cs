using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace System.Reflection.Emit
{
    // An attribute instance to attach to a builder: the constructor and the value blob. The blob
    // is written by the runtime; every value is checked here against its declared type first, so
    // only values that have a blob form reach it.
    [StructLayout(LayoutKind.Sequential)]
    public class CustomAttributeBuilder
    {
        internal ConstructorInfo ctor;
        internal byte[] data;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern byte[] GetBlob(Assembly asmb, ConstructorInfo con, object[] constructorArgs,
                                             PropertyInfo[] namedProperties, object[] propertyValues,
                                             FieldInfo[] namedFields, object[] fieldValues);

        internal CustomAttributeBuilder(ConstructorInfo con, byte[] binaryAttribute)
        {
            if (con == null)
                throw new ArgumentNullException("con");
            if (binaryAttribute == null)
                throw new ArgumentNullException("binaryAttribute");
            ctor = con;
            data = (byte[]) binaryAttribute.Clone();
        }

        public CustomAttributeBuilder(ConstructorInfo con, object[] constructorArgs)
        {
            Initialize(con, constructorArgs, new PropertyInfo[0], new object[0], new FieldInfo[0], new object[0]);
        }

        public CustomAttributeBuilder(ConstructorInfo con, object[] constructorArgs, FieldInfo[] namedFields, object[] fieldValues)
        {
            Initialize(con, constructorArgs, new PropertyInfo[0], new object[0], namedFields, fieldValues);
        }

        public CustomAttributeBuilder(ConstructorInfo con, object[] constructorArgs, PropertyInfo[] namedProperties,
                                      object[] propertyValues)
        {
            Initialize(con, constructorArgs, namedProperties, propertyValues, new FieldInfo[0], new object[0]);
        }

        public CustomAttributeBuilder(ConstructorInfo con, object[] constructorArgs, PropertyInfo[] namedProperties,
                                      object[] propertyValues, FieldInfo[] namedFields, object[] fieldValues)
        {
            Initialize(con, constructorArgs, namedProperties, propertyValues, namedFields, fieldValues);
        }

        internal ConstructorInfo Ctor
        {
            get { return ctor; }
        }

        internal byte[] Data
        {
            get { return data; }
        }

        private void Initialize(ConstructorInfo con, object[] constructorArgs, PropertyInfo[] namedProperties,
                                object[] propertyValues, FieldInfo[] namedFields, object[] fieldValues)
        {
            if (con == null)
                throw new ArgumentNullException("con");
            if (constructorArgs == null)
                throw new ArgumentNullException("constructorArgs");
            if (namedProperties == null)
                throw new ArgumentNullException("namedProperties");
            if (propertyValues == null)
                throw new ArgumentNullException("propertyValues");
            if (namedFields == null)
                throw new ArgumentNullException("namedFields");
            if (fieldValues == null)
                throw new ArgumentNullException("fieldValues");
            if (con.IsStatic || (con.Attributes & MethodAttributes.MemberAccessMask) == MethodAttributes.Private)
                throw new ArgumentException("Cannot have private or static constructor.", "con");
            if ((con.CallingConvention & CallingConventions.VarArgs) != 0)
                throw new ArgumentException("Cannot have a vararg constructor.", "con");
            if (namedProperties.Length != propertyValues.Length)
                throw new ArgumentException("Array length mismatch.", "propertyValues");
            if (namedFields.Length != fieldValues.Length)
                throw new ArgumentException("Array length mismatch.", "fieldValues");
            Type[] ptypes = ParameterTypes(con);
            if (ptypes.Length != constructorArgs.Length)
                throw new ArgumentException("Parameter count does not match passed in argument value count.", "constructorArgs");
            Type atype = con.DeclaringType;
            for (int i = 0; i < ptypes.Length; i++) {
                CheckType(ptypes[i], "constructorArgs");
                CheckValue(ptypes[i], constructorArgs[i], "constructorArgs");
            }
            for (int i = 0; i < namedProperties.Length; i++) {
                PropertyInfo p = namedProperties[i];
                if (p == null)
                    throw new ArgumentNullException("namedProperties");
                if (p.GetSetMethod(true) == null)
                    throw new ArgumentException("Property '" + p.Name + "' has no setter.", "namedProperties");
                if (!IsMemberOf(p.DeclaringType, atype))
                    throw new ArgumentException("Property '" + p.Name + "' does not belong to the attribute type.", "namedProperties");
                CheckType(p.PropertyType, "namedProperties");
                CheckValue(p.PropertyType, propertyValues[i], "propertyValues");
            }
            for (int i = 0; i < namedFields.Length; i++) {
                FieldInfo f = namedFields[i];
                if (f == null)
                    throw new ArgumentNullException("namedFields");
                if (f.IsStatic || f.IsInitOnly || f.IsLiteral)
                    throw new ArgumentException("Field '" + f.Name + "' is static, read-only or constant.", "namedFields");
                if (!IsMemberOf(f.DeclaringType, atype))
                    throw new ArgumentException("Field '" + f.Name + "' does not belong to the attribute type.", "namedFields");
                CheckType(f.FieldType, "namedFields");
                CheckValue(f.FieldType, fieldValues[i], "fieldValues");
            }
            ctor = con;
            data = GetBlob(atype.Assembly, con, (object[]) constructorArgs.Clone(), (PropertyInfo[]) namedProperties.Clone(),
                           (object[]) propertyValues.Clone(), (FieldInfo[]) namedFields.Clone(), (object[]) fieldValues.Clone());
        }

        private static bool IsMemberOf(Type declaring, Type atype)
        {
            if (declaring == null || atype == null)
                return false;
            if ((object) declaring == (object) atype || declaring.Equals(atype))
                return true;
            return atype.IsSubclassOf(declaring);
        }

        private static Type[] ParameterTypes(ConstructorInfo con)
        {
            ConstructorBuilder cb = con as ConstructorBuilder;
            if (cb != null)
                return cb.parameters == null ? Type.EmptyTypes : cb.parameters;
            ParameterInfo[] ps = con.GetParameters();
            Type[] res = new Type[ps.Length];
            for (int i = 0; i < ps.Length; i++)
                res[i] = ps[i].ParameterType;
            return res;
        }

        // The types an attribute value can have: the primitives, string, Type, enumerations,
        // object, and one-dimensional arrays of those.
        private static bool IsValidElement(Type t)
        {
            if (t == typeof(string) || t == typeof(Type) || t == typeof(object))
                return true;
            if (t is TypeBuilder)
                return ((TypeBuilder) t).underlying_type != null;
            if (t is EnumBuilder)
                return true;
            if (t.IsEnum)
                return true;
            return t == typeof(bool) || t == typeof(char) || t == typeof(sbyte) || t == typeof(byte)
                || t == typeof(short) || t == typeof(ushort) || t == typeof(int) || t == typeof(uint)
                || t == typeof(long) || t == typeof(ulong) || t == typeof(float) || t == typeof(double);
        }

        private static bool IsSzArray(Type t)
        {
            return t.IsArray && t.GetArrayRank() == 1 && t.Name.EndsWith("[]");
        }

        private static void CheckType(Type t, string param)
        {
            if (IsValidElement(t))
                return;
            if (IsSzArray(t)) {
                Type e = t.GetElementType();
                if (!IsSzArray(e) && IsValidElement(e))
                    return;
            }
            throw new ArgumentException("Type " + t + " cannot be the type of an attribute argument.", param);
        }

        private static bool IsEnumOf(Type declared, Type actual)
        {
            EnumBuilder eb = declared as EnumBuilder;
            if (eb != null)
                return (object) actual == (object) eb || actual == eb.GetEnumUnderlyingType()
                    || (eb.tb.created != null && actual == eb.tb.created);
            TypeBuilder tb = declared as TypeBuilder;
            if (tb != null)
                return actual == tb.underlying_type || (tb.created != null && actual == tb.created);
            return actual == declared;
        }

        private static void CheckValue(Type declared, object value, string param)
        {
            if (value == null) {
                if (declared.IsValueType || declared is EnumBuilder || (declared is TypeBuilder && ((TypeBuilder) declared).underlying_type != null))
                    throw new ArgumentException("A value of type " + declared + " cannot be null.", param);
                return;
            }
            Type actual = value.GetType();
            if (declared == typeof(object)) {
                if (value is Type)
                    return;
                if (IsSzArray(actual)) {
                    CheckType(actual, param);
                    CheckValue(actual, value, param);
                    return;
                }
                if (!IsValidElement(actual) || actual == typeof(object))
                    throw new ArgumentException("A value of type " + actual + " cannot be an attribute argument.", param);
                return;
            }
            if (declared == typeof(Type)) {
                if (!(value is Type))
                    throw new ArgumentException("The value for a Type argument must be a Type.", param);
                return;
            }
            if (IsSzArray(declared)) {
                // The elements are read as the declared element type: the array must have it.
                if (!IsSzArray(actual) || !EmitUtil.IsSame(actual.GetElementType(), declared.GetElementType()))
                    throw new ArgumentException("An array of " + actual + " does not match the declared type " + declared + ".", param);
                Array a = (Array) value;
                Type e = declared.GetElementType();
                for (int i = 0; i < a.Length; i++)
                    CheckValue(e, a.GetValue(i), param);
                return;
            }
            if (declared is EnumBuilder || declared is TypeBuilder || declared.IsEnum) {
                if (!IsEnumOf(declared, actual))
                    throw new ArgumentException("A value of type " + actual + " does not match the enumeration " + declared + ".", param);
                return;
            }
            if (actual != declared)
                throw new ArgumentException("A value of type " + actual + " does not match the declared type " + declared + ".", param);
        }
    }
}
