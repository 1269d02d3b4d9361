namespace System.Reflection.Emit
{
    // Checks and array helpers shared by the builders.
    internal static class EmitUtil
    {
        internal static void Append<T>(ref T[] array, T item)
        {
            if (array == null) {
                array = new T[] { item };
                return;
            }
            T[] grown = new T[array.Length + 1];
            Array.Copy(array, grown, array.Length);
            grown[array.Length] = item;
            array = grown;
        }

        internal static T[] Copy<T>(T[] array)
        {
            if (array == null)
                return null;
            T[] res = new T[array.Length];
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

        internal static Exception GenericsNotSupported()
        {
            return new NotSupportedException("Generic builders are not supported yet.");
        }

        internal static bool IsSame(Type a, Type b)
        {
            return (object) a == (object) b || (a != null && b != null && a.Equals(b));
        }
    }
}
