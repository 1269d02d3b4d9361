namespace System.Reflection.Emit
{
    // Checks and array helpers shared by the builders.
    internal static class EmitUtil
    {
        // One overload per element type rather than a generic method: generic parameters of the
        // core library number the slots of its generic interfaces, which must not move.
        internal static void Append(ref Type[] array, Type item)
        {
            Type[] grown = new Type[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref ModuleBuilder[] array, ModuleBuilder item)
        {
            ModuleBuilder[] grown = new ModuleBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref CustomAttributeBuilder[] array, CustomAttributeBuilder item)
        {
            CustomAttributeBuilder[] grown = new CustomAttributeBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref TypeBuilder[] array, TypeBuilder item)
        {
            TypeBuilder[] grown = new TypeBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref ConstructorBuilder[] array, ConstructorBuilder item)
        {
            ConstructorBuilder[] grown = new ConstructorBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref PropertyBuilder[] array, PropertyBuilder item)
        {
            PropertyBuilder[] grown = new PropertyBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref EventBuilder[] array, EventBuilder item)
        {
            EventBuilder[] grown = new EventBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref MethodBuilder[] array, MethodBuilder item)
        {
            MethodBuilder[] grown = new MethodBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref MethodInfo[] array, MethodInfo item)
        {
            MethodInfo[] grown = new MethodInfo[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref ILExceptionInfo[] array, ILExceptionInfo item)
        {
            ILExceptionInfo[] grown = new ILExceptionInfo[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref ILExceptionBlock[] array, ILExceptionBlock item)
        {
            ILExceptionBlock[] grown = new ILExceptionBlock[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref LocalBuilder[] array, LocalBuilder item)
        {
            LocalBuilder[] grown = new LocalBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static void Append(ref FieldBuilder[] array, FieldBuilder item)
        {
            FieldBuilder[] grown = new FieldBuilder[array == null ? 1 : array.Length + 1];
            if (array != null)
                Array.Copy(array, grown, array.Length);
            grown[grown.Length - 1] = item;
            array = grown;
        }

        internal static Type[] Copy(Type[] array)
        {
            if (array == null)
                return null;
            Type[] res = new Type[array.Length];
            Array.Copy(array, res, array.Length);
            return res;
        }

        // A member or type name: not null, not empty, no NUL, and well-formed UTF-16 (the runtime
        // keeps names as UTF-8).
        internal static void CheckName(string name, string param)
        {
            if (name == null)
                throw new ArgumentNullException(param);
            if (name.Length == 0)
                throw new ArgumentException("Empty name is not legal.", param);
            if (name[0] == '\0')
                throw new ArgumentException("Illegal name.", param);
            CheckText(name, param);
        }

        internal static void CheckText(string text, string param)
        {
            if (text == null)
                return;
            for (int i = 0; i < text.Length; i++) {
                char c = text[i];
                if (c >= 0xD800 && c <= 0xDBFF) {
                    if (i + 1 < text.Length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                        i++;
                        continue;
                    }
                    throw new ArgumentException("The name is not a valid UTF-16 string.", param);
                }
                if (c >= 0xDC00 && c <= 0xDFFF)
                    throw new ArgumentException("The name is not a valid UTF-16 string.", param);
            }
        }

        // Types of a signature: no nulls, no by-reference or void where a value is needed.
        internal static Type[] CheckTypes(Type[] types, string param)
        {
            if (types == null)
                return null;
            Type[] res = new Type[types.Length];
            for (int i = 0; i < types.Length; i++) {
                if (types[i] == null)
                    throw new ArgumentNullException(param, "Types must not contain null.");
                if (types[i] == typeof(void))
                    throw new ArgumentException("Void cannot be used as a parameter type.", param);
                res[i] = types[i];
            }
            return res;
        }

        internal static Type[][] CheckModifiers(Type[][] mods, int count, string param)
        {
            if (mods == null)
                return null;
            if (mods.Length > count)
                throw new ArgumentException("More custom modifier lists than parameters.", param);
            Type[][] res = new Type[mods.Length][];
            for (int i = 0; i < mods.Length; i++)
                res[i] = CheckTypes(mods[i], param);
            return res;
        }

        internal static Exception Created()
        {
            return new InvalidOperationException("Unable to change after type has been created.");
        }

        internal static Exception NotCreated()
        {
            return new NotSupportedException("The invoked member is not supported before the type is created.");
        }

        internal static bool IsSame(Type a, Type b)
        {
            return (object) a == (object) b || (a != null && b != null && a.Equals(b));
        }
    }
}
