// Creates the native classes of managed NSObject subclasses and keeps the pairs of native class
// and managed type, and of (class, selector) and managed method.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Text;
using Tovik.Foundation;

namespace Tovik.ObjCRuntime
{
    internal static class Registrar
    {
        internal const string HandleIvar = "__orvaObjectGCHandle";

        // Entries of the trampolines table, in the order the options record carries them.
        internal const int Tramp = 0, StretTramp = 1, FpretSingleTramp = 2, FpretDoubleTramp = 3,
                ReleaseTramp = 4, RetainTramp = 5, DeallocTramp = 6, StaticTramp = 7, CtorTramp = 8,
                X86DoubleAbiStretTramp = 9, StaticFpretSingleTramp = 10, StaticFpretDoubleTramp = 11,
                StaticStretTramp = 12, StaticX86DoubleAbiStretTramp = 13, LongretTramp = 14,
                StaticLongretTramp = 15;

        internal struct Entry
        {
            public MethodBase Method;
            public int Semantic;
        }

        static readonly object gate = new object();
        static readonly Dictionary<IntPtr, Type> typeByClass = new Dictionary<IntPtr, Type>();
        static readonly Dictionary<Type, IntPtr> classByType = new Dictionary<Type, IntPtr>();
        // Keyed by class and selector; class methods apart from instance methods and constructors.
        static readonly Dictionary<long, Entry> instanceExports = new Dictionary<long, Entry>();
        static readonly Dictionary<long, Entry> classExports = new Dictionary<long, Entry>();
        static readonly Dictionary<Assembly, bool> registeredAssemblies = new Dictionary<Assembly, bool>();

        static long Key(IntPtr klass, IntPtr sel)
        {
            return ((long)(uint)klass.ToInt32() << 32) | (uint)sel.ToInt32();
        }

        internal static void RegisterAssembly(Assembly assembly)
        {
            lock (gate) {
                if (registeredAssemblies.ContainsKey(assembly))
                    return;
                registeredAssemblies[assembly] = true;
                if (!MayDeclareClasses(assembly))
                    return;
                foreach (Type t in assembly.GetTypes())
                    if (RegisterAttributeOf(t) != null && typeof(NSObject).IsAssignableFrom(t))
                        RegisterType(t);
            }
        }

        // Only the binding and assemblies built against it can hold registered classes; the
        // others (the core library above all) are not scanned type by type.
        static bool MayDeclareClasses(Assembly assembly)
        {
            Assembly binding = typeof(NSObject).Assembly;
            if (assembly == binding)
                return true;
            string name = binding.GetName().Name;
            foreach (AssemblyName n in assembly.GetReferencedAssemblies())
                if (n.Name == name)
                    return true;
            return false;
        }

        static RegisterAttribute RegisterAttributeOf(Type t)
        {
            object[] attrs = t.GetCustomAttributes(typeof(RegisterAttribute), false);
            return attrs.Length == 0 ? null : (RegisterAttribute)attrs[0];
        }

        static string NativeName(Type t, RegisterAttribute attr)
        {
            return attr.Name ?? t.Name;
        }

        // The native class of a registered type (creating it and its registered ancestors first);
        // IntPtr.Zero for a type without a register attribute.
        internal static IntPtr RegisterType(Type t)
        {
            lock (gate) {
                IntPtr known;
                if (classByType.TryGetValue(t, out known))
                    return known;
                RegisterAttribute attr = RegisterAttributeOf(t);
                if (attr == null)
                    return IntPtr.Zero;
                string name = NativeName(t, attr);
                if (attr.IsWrapper) {
                    IntPtr existing = Native.objc_getClass(name);
                    if (existing == IntPtr.Zero)
                        throw new InvalidOperationException("The Objective-C class '" + name + "' of '" + t.FullName + "' does not exist.");
                    Pair(existing, t);
                    return existing;
                }
                IntPtr super = SuperclassOf(t);
                IntPtr cls = Native.objc_allocateClassPair(super, name, IntPtr.Zero);
                if (cls == IntPtr.Zero) {
                    // The name is taken: the class exists natively, and the type stands for it.
                    cls = Native.objc_getClass(name);
                    Pair(cls, t);
                    return cls;
                }
                if (Native.class_getInstanceVariable(super, HandleIvar) == IntPtr.Zero)
                    Native.class_addIvar(cls, HandleIvar, new IntPtr(4), 2, "i");
                AddMethod(cls, "retain", RetainTramp, "@@:");
                AddMethod(cls, "release", ReleaseTramp, "v@:");
                AddMethod(cls, "dealloc", DeallocTramp, "v@:");
                IntPtr meta = Native.object_getClass(cls);
                const BindingFlags declared = BindingFlags.DeclaredOnly | BindingFlags.Public | BindingFlags.NonPublic;
                foreach (ConstructorInfo c in t.GetConstructors(declared | BindingFlags.Instance))
                    Export(cls, cls, c);
                foreach (MethodInfo m in t.GetMethods(declared | BindingFlags.Instance))
                    Export(cls, cls, m);
                foreach (MethodInfo m in t.GetMethods(declared | BindingFlags.Static))
                    Export(cls, meta, m);
                Native.objc_registerClassPair(cls);
                Pair(cls, t);
                return cls;
            }
        }

        static IntPtr SuperclassOf(Type t)
        {
            for (Type b = t.BaseType; b != null; b = b.BaseType) {
                IntPtr cls = RegisterType(b);
                if (cls != IntPtr.Zero)
                    return cls;
            }
            return Native.objc_getClass("NSObject");
        }

        static void Pair(IntPtr cls, Type t)
        {
            classByType[t] = cls;
            if (!typeByClass.ContainsKey(cls))
                typeByClass[cls] = t;
        }

        static void AddMethod(IntPtr cls, string selector, int trampoline, string types)
        {
            Native.class_addMethod(cls, Native.sel_registerName(selector), Runtime.Trampoline(trampoline), types);
        }

        // Class methods go to the metaclass (target) but are keyed by the class, which is what their
        // receiver is.
        static void Export(IntPtr cls, IntPtr target, MethodBase m)
        {
            object[] attrs = m.GetCustomAttributes(typeof(ExportAttribute), false);
            if (attrs.Length == 0)
                return;
            ExportAttribute export = (ExportAttribute)attrs[0];
            IntPtr sel = Native.sel_registerName(export.Selector);
            Native.class_addMethod(target, sel, Runtime.Trampoline(TrampolineFor(m)), Encoding(m));
            Entry e;
            e.Method = m;
            e.Semantic = (export.ArgumentSemantic & 3) | (ReturnsRetained(export.Selector, m) ? 0x400 : 0);
            if (m.IsStatic)
                classExports[Key(cls, sel)] = e;
            else
                instanceExports[Key(cls, sel)] = e;
        }

        // Selectors of the families whose result the caller owns.
        static bool ReturnsRetained(string selector, MethodBase m)
        {
            if (m is ConstructorInfo)
                return false;
            return Family(selector, "alloc") || Family(selector, "new") || Family(selector, "copy") ||
                    Family(selector, "mutableCopy") || Family(selector, "init");
        }

        static bool Family(string selector, string prefix)
        {
            if (!selector.StartsWith(prefix))
                return false;
            return selector.Length == prefix.Length || !char.IsLower(selector[prefix.Length]);
        }

        // The trampoline that returns the method's result the way native callers expect it.
        internal static int TrampolineFor(MethodBase m)
        {
            if (m is ConstructorInfo)
                return CtorTramp;
            Type r = ((MethodInfo)m).ReturnType;
            if (r.IsEnum)
                r = Enum.GetUnderlyingType(r);
            bool isStatic = m.IsStatic;
            if (IsStructure(r))
                return isStatic ? StaticX86DoubleAbiStretTramp : X86DoubleAbiStretTramp;
            if (r == typeof(float))
                return isStatic ? StaticFpretSingleTramp : FpretSingleTramp;
            if (r == typeof(double))
                return isStatic ? StaticFpretDoubleTramp : FpretDoubleTramp;
            if (r == typeof(long) || r == typeof(ulong))
                return isStatic ? StaticLongretTramp : LongretTramp;
            return isStatic ? StaticTramp : Tramp;
        }

        static bool IsStructure(Type t)
        {
            return t.IsValueType && !t.IsPrimitive && !t.IsEnum && t != typeof(void) && t != typeof(IntPtr) &&
                    t != typeof(UIntPtr);
        }

        // The method's type encoding: result, receiver, selector, then each parameter.
        internal static string Encoding(MethodBase m)
        {
            StringBuilder sb = new StringBuilder();
            if (m is ConstructorInfo)
                sb.Append('@');
            else
                sb.Append(TypeEncoding(((MethodInfo)m).ReturnType));
            sb.Append("@:");
            foreach (ParameterInfo p in m.GetParameters())
                sb.Append(TypeEncoding(p.ParameterType));
            return sb.ToString();
        }

        internal static string TypeEncoding(Type t)
        {
            if (t.IsByRef) {
                Type e = t.GetElementType();
                if (!e.IsValueType)
                    return "^@";
                return "^" + TypeEncoding(e);
            }
            if (t.IsEnum)
                t = Enum.GetUnderlyingType(t);
            if (t == typeof(void)) return "v";
            if (t == typeof(int)) return "i";
            if (t == typeof(uint)) return "I";
            if (t == typeof(long)) return "q";
            if (t == typeof(ulong)) return "Q";
            if (t == typeof(short)) return "s";
            if (t == typeof(ushort) || t == typeof(char)) return "S";
            if (t == typeof(sbyte)) return "c";
            if (t == typeof(byte)) return "C";
            if (t == typeof(bool)) return "B";
            if (t == typeof(float)) return "f";
            if (t == typeof(double)) return "d";
            if (t == typeof(IntPtr) || t == typeof(UIntPtr)) return "^v";
            if (t == typeof(Class)) return "#";
            if (t == typeof(Selector)) return ":";
            if (typeof(Delegate).IsAssignableFrom(t)) return "^?";
            if (t.IsValueType) {
                StringBuilder sb = new StringBuilder();
                sb.Append('{').Append(t.Name).Append('=');
                foreach (FieldInfo f in t.GetFields(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic))
                    sb.Append(TypeEncoding(f.FieldType));
                return sb.Append('}').ToString();
            }
            return "@";
        }

        internal static Type LookupType(IntPtr klass)
        {
            lock (gate) {
                for (IntPtr c = klass; c != IntPtr.Zero; c = Native.class_getSuperclass(c)) {
                    Type t;
                    if (typeByClass.TryGetValue(c, out t))
                        return t;
                }
            }
            return null;
        }

        // The managed method for a selector sent to an instance (or, failing that, to the class) of
        // klass or of a subclass of it.
        internal static bool LookupExport(IntPtr klass, IntPtr sel, out Entry export)
        {
            lock (gate) {
                for (IntPtr c = klass; c != IntPtr.Zero; c = Native.class_getSuperclass(c)) {
                    if (instanceExports.TryGetValue(Key(c, sel), out export))
                        return true;
                    if (classExports.TryGetValue(Key(c, sel), out export))
                        return true;
                }
            }
            export = default(Entry);
            return false;
        }
    }
}
