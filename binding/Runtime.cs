// The binding's entry points for the native runtime: the initialisation that hands back the
// callbacks, assembly registration and the map from native objects to their managed peers.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using Tovik.Foundation;

namespace Tovik.ObjCRuntime
{
    // The callbacks' shapes. Native code calls them as C functions; managed references cross as
    // their addresses.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr PtrToPtr(IntPtr a);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr PtrPtrToPtr(IntPtr a, IntPtr b);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long PtrPtrToLong(IntPtr a, IntPtr b);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void PtrToVoid(IntPtr a);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate void PtrPtrToVoid(IntPtr a, IntPtr b);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr PtrIntPtrToPtr(IntPtr a, int b, IntPtr c);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate IntPtr PtrPtrPtrToPtr(IntPtr a, IntPtr b, IntPtr c);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate int PtrIntToInt(IntPtr a, int b);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)] delegate long MethodAndObject(IntPtr klass, IntPtr sel, IntPtr obj, IntPtr zero, IntPtr managedOut);

    public static class Runtime
    {
        // The size of the options record, and where its parts lie.
        const int RecordSize = 152;
        const int CallbacksOffset = 4, CallbackCount = 17;
        const int TrampolinesOffset = 72, TrampolineCount = 16;
        const int NewRefcountOffset = 136, MapCountOffset = 140, ClassMapOffset = 144, OldRegistrarOffset = 148;

#if !TOVIK_NO_ARCH
        // Set to 1 by the native runtime.
        public static int Arch;
#endif

        static byte[] record;
        static readonly IntPtr[] trampolines = new IntPtr[TrampolineCount];
        static bool newRefcount;
        static int mapCount;
        static IntPtr classMap;

        // The delegates stay reachable from here for as long as native code may call them.
        static PtrToPtr getClass, getSelector, tryGetNSObject, getNSObject, getHandleForINativeObject,
                tryGetOrConstructNSObject;
        static PtrPtrToLong getMethodForSelector;
        static PtrPtrToVoid unregisterObject;
        static PtrPtrToPtr getMethodDirect, getGenericMethodDirect;
        static PtrIntPtrToPtr getINativeObjectDynamic, getINativeObjectStatic;
        static PtrPtrPtrToPtr getNSObjectWithType;
        static PtrToVoid disposeManagedObject, throwTovikException;
        static PtrIntToInt isParameterTransient;
        static MethodAndObject getMethodAndObjectForSelector;

        static readonly object mapGate = new object();
        // A peer, or the weak handle of a peer that toggle references keep alive.
        static readonly Dictionary<IntPtr, object> objectMap = new Dictionary<IntPtr, object>();
        static readonly Dictionary<IntPtr, Class> classes = new Dictionary<IntPtr, Class>();

        // The options record as Initialize left it (callbacks filled in); null before.
        public static byte[] GetInitializationRecord()
        {
            return record == null ? null : (byte[])record.Clone();
        }

        static void Initialize(IntPtr options)
        {
            for (int i = 0; i < TrampolineCount; i++)
                trampolines[i] = Marshal.ReadIntPtr(options, TrampolinesOffset + 4 * i);
            newRefcount = Marshal.ReadByte(options, NewRefcountOffset) != 0;
            mapCount = Marshal.ReadInt32(options, MapCountOffset);
            classMap = Marshal.ReadIntPtr(options, ClassMapOffset);

            getClass = GetClass;
            getSelector = GetSelector;
            getMethodForSelector = GetMethodForSelector;
            tryGetNSObject = TryGetNSObject;
            getNSObject = GetNSObject;
            getHandleForINativeObject = GetHandleForINativeObject;
            unregisterObject = UnregisterObject;
            getMethodDirect = GetMethodDirect;
            getGenericMethodDirect = GetGenericMethodDirect;
            tryGetOrConstructNSObject = TryGetOrConstructNSObject;
            getINativeObjectDynamic = GetINativeObjectDynamic;
            getINativeObjectStatic = GetINativeObjectStatic;
            getNSObjectWithType = GetNSObjectWithType;
            disposeManagedObject = DisposeManagedObject;
            isParameterTransient = IsParameterTransient;
            getMethodAndObjectForSelector = GetMethodAndObjectForSelector;
            throwTovikException = ThrowTovikException;
            Delegate[] callbacks = {
                getClass, getSelector, getMethodForSelector, tryGetNSObject, getNSObject,
                getHandleForINativeObject, unregisterObject, getMethodDirect, getGenericMethodDirect,
                tryGetOrConstructNSObject, getINativeObjectDynamic, getINativeObjectStatic,
                getNSObjectWithType, disposeManagedObject, isParameterTransient,
                getMethodAndObjectForSelector, throwTovikException,
            };
            for (int i = 0; i < CallbackCount; i++)
                Marshal.WriteIntPtr(options, CallbacksOffset + 4 * i, Marshal.GetFunctionPointerForDelegate(callbacks[i]));

            byte[] copy = new byte[RecordSize];
            Marshal.Copy(options, copy, 0, RecordSize);
            record = copy;
        }

        internal static IntPtr Trampoline(int index)
        {
            return trampolines[index];
        }

        internal static bool NewRefcount
        {
            get { return newRefcount; }
        }

        static void RegisterAssembly(Assembly assembly)
        {
            Registrar.RegisterAssembly(assembly);
        }

        // Every assembly loaded so far and every assembly they reference, loaded now (from the
        // bundle, where the loader finds them), so that classes of libraries the app has not
        // touched yet exist natively before it starts.
        static void RegisterAll(string bundlePath)
        {
            List<Assembly> todo = new List<Assembly>(AppDomain.CurrentDomain.GetAssemblies());
            Dictionary<string, bool> seen = new Dictionary<string, bool>();
            foreach (Assembly a in todo)
                seen[a.GetName().Name] = true;
            for (int i = 0; i < todo.Count; i++) {
                Registrar.RegisterAssembly(todo[i]);
                foreach (AssemblyName n in todo[i].GetReferencedAssemblies()) {
                    if (seen.ContainsKey(n.Name))
                        continue;
                    seen[n.Name] = true;
                    Assembly r;
                    try {
                        r = Assembly.Load(n.FullName);
                    } catch (Exception) {
                        continue; // not in the bundle: nothing of it can be registered
                    }
                    if (r != null)
                        todo.Add(r);
                }
            }
        }

        // Records obj as the peer of the native object handle.
        public static void RegisterNSObject(NSObject obj, IntPtr handle)
        {
            lock (mapGate) {
                Forget(handle);
                objectMap[handle] = obj;
            }
        }

        // The same for a peer whose lifetime the collector decides from the native retain count:
        // a strong entry here would keep it alive regardless.
        internal static void RegisterToggledNSObject(NSObject obj, IntPtr handle)
        {
            lock (mapGate) {
                Forget(handle);
                objectMap[handle] = GCHandle.Alloc(obj, GCHandleType.Weak);
            }
        }

        // Under mapGate.
        static void Forget(IntPtr handle)
        {
            object entry;
            if (!objectMap.TryGetValue(handle, out entry))
                return;
            if (entry is GCHandle)
                ((GCHandle)entry).Free();
            objectMap.Remove(handle);
        }

        // Under mapGate.
        static NSObject PeerOf(object entry)
        {
            if (entry is GCHandle)
                return (NSObject)((GCHandle)entry).Target;
            return (NSObject)entry;
        }

        internal static NSObject TryGetPeer(IntPtr handle)
        {
            object entry;
            lock (mapGate) {
                if (!objectMap.TryGetValue(handle, out entry))
                    return null;
                return PeerOf(entry);
            }
        }

        // The peer of a native object, made through the constructor taking the pointer of the
        // most derived managed type known for the object's class that is assignable to target;
        // null when no such type has that constructor.
        internal static NSObject GetPeer(IntPtr handle, Type target, out bool created)
        {
            created = false;
            if (handle == IntPtr.Zero)
                return null;
            NSObject peer = TryGetPeer(handle);
            if (peer != null && (target == null || target.IsInstanceOfType(peer)))
                return peer;
            Type t = Registrar.LookupType(Native.object_getClass(handle));
            if (t == null || (target != null && !target.IsAssignableFrom(t)))
                t = target;
            if (t == null || t.IsAbstract || t.IsInterface)
                t = typeof(NSObject);
            object made = Construct(t, handle, false);
            if (made == null)
                return null;
            created = true;
            return (NSObject)made;
        }

        static object Construct(Type t, IntPtr handle, bool owns)
        {
            const BindingFlags any = BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic;
            foreach (ConstructorInfo c in t.GetConstructors(any)) {
                ParameterInfo[] ps = c.GetParameters();
                if (ps.Length == 1 && ps[0].ParameterType == typeof(IntPtr))
                    return c.Invoke(new object[] { handle });
                if (ps.Length == 2 && ps[0].ParameterType == typeof(IntPtr) && ps[1].ParameterType == typeof(bool))
                    return c.Invoke(new object[] { handle, owns });
            }
            return null;
        }

        static object FromPtr(IntPtr p)
        {
            return ObjectPointers.FromPointer(p);
        }

        static IntPtr ToPtr(object o)
        {
            return ObjectPointers.ToPointer(o);
        }

        static long Description(Registrar.Entry e)
        {
            return (uint)ToPtr(e.Method).ToInt32() | ((long)e.Semantic << 32);
        }

        // 1
        static IntPtr GetClass(IntPtr klass)
        {
            Class c;
            lock (mapGate) {
                if (!classes.TryGetValue(klass, out c)) {
                    c = new Class(klass);
                    classes[klass] = c;
                }
            }
            return ToPtr(c);
        }

        // 2
        static IntPtr GetSelector(IntPtr sel)
        {
            return ToPtr(new Selector(sel));
        }

        // 3: low word the method object, high word the semantic; 0 when nothing is exported.
        static long GetMethodForSelector(IntPtr klass, IntPtr sel)
        {
            Registrar.Entry e;
            if (!Registrar.LookupExport(klass, sel, out e))
                return 0;
            return Description(e);
        }

        // 4
        static IntPtr TryGetNSObject(IntPtr obj)
        {
            return ToPtr(TryGetPeer(obj));
        }

        // 5
        static IntPtr GetNSObject(IntPtr obj)
        {
            bool created;
            return ToPtr(GetPeer(obj, null, out created));
        }

        // 6
        static IntPtr GetHandleForINativeObject(IntPtr managed)
        {
            INativeObject o = FromPtr(managed) as INativeObject;
            return o == null ? IntPtr.Zero : o.Handle;
        }

        // 7: forgets the pair; a null peer forgets whatever peer the object has.
        static void UnregisterObject(IntPtr obj, IntPtr managed)
        {
            object peer = FromPtr(managed);
            lock (mapGate) {
                object entry;
                if (objectMap.TryGetValue(obj, out entry) && (peer == null || PeerOf(entry) == peer))
                    Forget(obj);
            }
        }

        // 8: the method object exported for (class, selector), or null.
        static IntPtr GetMethodDirect(IntPtr klass, IntPtr sel)
        {
            Registrar.Entry e;
            return Registrar.LookupExport(klass, sel, out e) ? ToPtr(e.Method) : IntPtr.Zero;
        }

        // 9: the same, for the class of a native object.
        static IntPtr GetGenericMethodDirect(IntPtr obj, IntPtr sel)
        {
            return GetMethodDirect(Native.object_getClass(obj), sel);
        }

        // 10
        static IntPtr TryGetOrConstructNSObject(IntPtr obj)
        {
            return GetNSObject(obj);
        }

        // 11: an object of the given type, or of the most derived known type assignable to it.
        static IntPtr GetINativeObjectDynamic(IntPtr ptr, int owns, IntPtr type)
        {
            if (ptr == IntPtr.Zero)
                return IntPtr.Zero;
            Type t = (Type)FromPtr(type);
            if (typeof(NSObject).IsAssignableFrom(t) || t.IsInterface) {
                bool created;
                NSObject peer = GetPeer(ptr, t.IsInterface ? null : t, out created);
                if (peer != null && t.IsInstanceOfType(peer))
                    return ToPtr(peer);
            }
            return ToPtr(Construct(t, ptr, owns != 0));
        }

        // 12: an object of exactly the given type.
        static IntPtr GetINativeObjectStatic(IntPtr ptr, int owns, IntPtr type)
        {
            if (ptr == IntPtr.Zero)
                return IntPtr.Zero;
            return ToPtr(Construct((Type)FromPtr(type), ptr, owns != 0));
        }

        // 13: createdOut, when given, receives 1 when the peer was made for this call.
        static IntPtr GetNSObjectWithType(IntPtr obj, IntPtr type, IntPtr createdOut)
        {
            bool created;
            NSObject peer = GetPeer(obj, (Type)FromPtr(type), out created);
            if (createdOut != IntPtr.Zero)
                Marshal.WriteByte(createdOut, created ? (byte)1 : (byte)0);
            return ToPtr(peer);
        }

        // 14
        static void DisposeManagedObject(IntPtr managed)
        {
            IDisposable d = FromPtr(managed) as IDisposable;
            if (d != null)
                d.Dispose();
        }

        // 15
        static int IsParameterTransient(IntPtr method, int index)
        {
#if TOVIK_NO_TRANSIENT
            return 0;
#else
            ParameterInfo[] ps = ((MethodBase)FromPtr(method)).GetParameters();
            if (index < 0 || index >= ps.Length)
                return 0;
            return ps[index].IsDefined(typeof(TransientAttribute), false) ? 1 : 0;
#endif
        }

        // 16: the receiver's peer comes back through managedOut (null for class methods).
        static long GetMethodAndObjectForSelector(IntPtr klass, IntPtr sel, IntPtr obj, IntPtr zero, IntPtr managedOut)
        {
            Registrar.Entry e;
            if (!Registrar.LookupExport(klass, sel, out e))
                return 0;
            NSObject peer = null;
            if (!e.Method.IsStatic) {
                bool created;
                peer = GetPeer(obj, e.Method.DeclaringType, out created);
            }
            if (managedOut != IntPtr.Zero)
                Marshal.WriteIntPtr(managedOut, ToPtr(peer));
            return Description(e);
        }

        // 17
        static void ThrowTovikException(IntPtr nsexception)
        {
            throw TovikException.Construct(nsexception);
        }

        // One creator per (method, parameter): what CreateBlockProxy needs to wrap a block for it.
        static object GetBlockWrapperCreator(MethodBase method, int parameter)
        {
            return new BlockWrapperCreator(method.GetParameters()[parameter].ParameterType);
        }

        // A delegate of the parameter's type that invokes the block.
        static Delegate CreateBlockProxy(object creator, IntPtr block)
        {
            return ((BlockWrapperCreator)creator).Create(block);
        }
    }
}
