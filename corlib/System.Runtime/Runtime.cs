// Compiler services, interop declarations, assembly attributes, diagnostics and security types.
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.ConstrainedExecution;
using System.Runtime.InteropServices;

namespace System.Runtime.CompilerServices
{
    [Flags]
    [Serializable]
    public enum MethodImplOptions
    {
        Unmanaged = 0x0004,
        ForwardRef = 0x0010,
        PreserveSig = 0x0080,
        InternalCall = 0x1000,
        Synchronized = 0x0020,
        NoInlining = 0x0008,
        NoOptimization = 0x0040,
        AggressiveInlining = 0x0100,
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Constructor | AttributeTargets.Method, Inherited = false)]
    public sealed class MethodImplAttribute : Attribute
    {
        private readonly MethodImplOptions _val;

        public MethodImplAttribute()
        {
        }

        public MethodImplAttribute(MethodImplOptions methodImplOptions)
        {
            _val = methodImplOptions;
        }

        public MethodImplAttribute(short value)
        {
            _val = (MethodImplOptions)value;
        }

        public MethodImplOptions Value
        {
            get { return _val; }
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Property, Inherited = true)]
    public sealed class IndexerNameAttribute : Attribute
    {
        public IndexerNameAttribute(string indexerName)
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Assembly, AllowMultiple = true, Inherited = false)]
    public sealed class InternalsVisibleToAttribute : Attribute
    {
        private readonly string assemblyName;

        public InternalsVisibleToAttribute(string assemblyName)
        {
            this.assemblyName = assemblyName;
        }

        public string AssemblyName
        {
            get { return assemblyName; }
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class RuntimeCompatibilityAttribute : Attribute
    {
        private bool wrap_non_exception_throws;

        public RuntimeCompatibilityAttribute()
        {
        }

        public bool WrapNonExceptionThrows
        {
            get { return wrap_non_exception_throws; }
            set { wrap_non_exception_throws = value; }
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.All, Inherited = true)]
    public sealed class CompilerGeneratedAttribute : Attribute
    {
        public CompilerGeneratedAttribute()
        {
        }
    }

    [AttributeUsage(AttributeTargets.Assembly | AttributeTargets.Class | AttributeTargets.Method)]
    public sealed class ExtensionAttribute : Attribute
    {
        public ExtensionAttribute()
        {
        }
    }

    public static class RuntimeHelpers
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void InitializeArray(Array array, IntPtr fldHandle);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern object GetObjectValue(object obj);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void RunClassConstructor(IntPtr type);

        public static extern int OffsetToStringData
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static void InitializeArray(Array array, RuntimeFieldHandle fldHandle)
        {
            if (array == null || fldHandle.Value == IntPtr.Zero)
                throw new ArgumentNullException();
            InitializeArray(array, fldHandle.Value);
        }

        public static void RunClassConstructor(RuntimeTypeHandle type)
        {
            if (type.Value == IntPtr.Zero)
                throw new ArgumentException("Handle is not initialized.", "type");
            RunClassConstructor(type.Value);
        }

        public static int GetHashCode(object o)
        {
            return o == null ? 0 : object.InternalGetHashCode(o);
        }

        public static new bool Equals(object o1, object o2)
        {
            if (o1 == o2)
                return true;
            if (o1 == null || o2 == null)
                return false;
            if (o1 is ValueType)
                return o1.Equals(o2);
            return false;
        }
    }
}

namespace System.Runtime.ConstrainedExecution
{
    [Serializable]
    public abstract class CriticalFinalizerObject
    {
        protected CriticalFinalizerObject()
        {
        }

        ~CriticalFinalizerObject()
        {
        }
    }
}

namespace System.Runtime.InteropServices
{
    [Serializable]
    public enum LayoutKind
    {
        Sequential = 0,
        Explicit = 2,
        Auto = 3,
    }

    [Serializable]
    public enum CharSet
    {
        None = 1,
        Ansi = 2,
        Unicode = 3,
        Auto = 4,
    }

    [Serializable]
    public enum CallingConvention
    {
        Winapi = 1,
        Cdecl = 2,
        StdCall = 3,
        ThisCall = 4,
        FastCall = 5,
    }

    [Serializable]
    public enum UnmanagedType
    {
        Bool = 0x02,
        I1 = 0x03,
        U1 = 0x04,
        I2 = 0x05,
        U2 = 0x06,
        I4 = 0x07,
        U4 = 0x08,
        I8 = 0x09,
        U8 = 0x0a,
        R4 = 0x0b,
        R8 = 0x0c,
        Currency = 0x0f,
        BStr = 0x13,
        LPStr = 0x14,
        LPWStr = 0x15,
        LPTStr = 0x16,
        ByValTStr = 0x17,
        IUnknown = 0x19,
        IDispatch = 0x1a,
        Struct = 0x1b,
        Interface = 0x1c,
        SafeArray = 0x1d,
        ByValArray = 0x1e,
        SysInt = 0x1f,
        SysUInt = 0x20,
        VBByRefStr = 0x22,
        AnsiBStr = 0x23,
        TBStr = 0x24,
        VariantBool = 0x25,
        FunctionPtr = 0x26,
        AsAny = 0x28,
        LPArray = 0x2a,
        LPStruct = 0x2b,
        CustomMarshaler = 0x2c,
        Error = 0x2d,
    }

    [Serializable]
    public enum VarEnum
    {
        VT_EMPTY = 0,
    }

    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Struct, Inherited = false)]
    public sealed class StructLayoutAttribute : Attribute
    {
        private readonly LayoutKind lkind;
        public int Pack = 8;
        public int Size;
        public CharSet CharSet = CharSet.Auto;

        public StructLayoutAttribute(LayoutKind layoutKind)
        {
            lkind = layoutKind;
        }

        public StructLayoutAttribute(short layoutKind)
        {
            lkind = (LayoutKind)layoutKind;
        }

        public LayoutKind Value
        {
            get { return lkind; }
        }
    }

    [AttributeUsage(AttributeTargets.Field, Inherited = false)]
    public sealed class FieldOffsetAttribute : Attribute
    {
        private readonly int val;

        public FieldOffsetAttribute(int offset)
        {
            val = offset;
        }

        public int Value
        {
            get { return val; }
        }
    }

    // The runtime builds these from P/Invoke data and writes the fields in this order (LAYOUTS.md).
    [StructLayout(LayoutKind.Sequential)]
    [AttributeUsage(AttributeTargets.Method, Inherited = false)]
    public sealed class DllImportAttribute : Attribute
    {
        public CallingConvention CallingConvention = CallingConvention.Winapi;
        public CharSet CharSet;
        private readonly string _val;
        public string EntryPoint;
        public bool ExactSpelling;
        public bool PreserveSig = true;
        public bool SetLastError;
        public bool BestFitMapping;
        public bool ThrowOnUnmappableChar;

        public DllImportAttribute(string dllName)
        {
            _val = dllName;
        }

        public string Value
        {
            get { return _val; }
        }
    }

    // The runtime builds these from field and parameter marshalling descriptions and writes the
    // fields by offset; see LAYOUTS.md.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    [AttributeUsage(AttributeTargets.Field | AttributeTargets.Parameter | AttributeTargets.ReturnValue, Inherited = false)]
    public sealed class MarshalAsAttribute : Attribute
    {
        public string MarshalCookie;
        public string MarshalType;
        public Type MarshalTypeRef;
        public Type SafeArrayUserDefinedSubType;
        private UnmanagedType utype;
        public UnmanagedType ArraySubType;
        public VarEnum SafeArraySubType;
        public int SizeConst;
        public int IidParameterIndex;
        public short SizeParamIndex;

        public MarshalAsAttribute(UnmanagedType unmanagedType)
        {
            utype = unmanagedType;
        }

        public MarshalAsAttribute(short unmanagedType)
        {
            utype = (UnmanagedType)unmanagedType;
        }

        public UnmanagedType Value
        {
            get { return utype; }
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Parameter, Inherited = false)]
    public sealed class InAttribute : Attribute
    {
        public InAttribute()
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Parameter, Inherited = false)]
    public sealed class OutAttribute : Attribute
    {
        public OutAttribute()
        {
        }
    }

    [Serializable]
    [AttributeUsage(AttributeTargets.Parameter, Inherited = false)]
    public sealed class OptionalAttribute : Attribute
    {
        public OptionalAttribute()
        {
        }
    }

    [AttributeUsage(AttributeTargets.Method, Inherited = false)]
    public sealed class PreserveSigAttribute : Attribute
    {
        public PreserveSigAttribute()
        {
        }
    }

    [AttributeUsage(AttributeTargets.Delegate, AllowMultiple = false, Inherited = false)]
    public sealed class UnmanagedFunctionPointerAttribute : Attribute
    {
        private readonly CallingConvention call_conv;
        public CharSet CharSet;
        public bool SetLastError;
        public bool BestFitMapping;
        public bool ThrowOnUnmappableChar;

        public UnmanagedFunctionPointerAttribute(CallingConvention callingConvention)
        {
            call_conv = callingConvention;
        }

        public CallingConvention CallingConvention
        {
            get { return call_conv; }
        }
    }

    public interface ICustomMarshaler
    {
        object MarshalNativeToManaged(IntPtr pNativeData);
        IntPtr MarshalManagedToNative(object ManagedObj);
        void CleanUpNativeData(IntPtr pNativeData);
        void CleanUpManagedData(object ManagedObj);
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct HandleRef
    {
        private readonly object wrapper;
        private readonly IntPtr handle;

        public HandleRef(object wrapper, IntPtr handle)
        {
            this.wrapper = wrapper;
            this.handle = handle;
        }

        public IntPtr Handle
        {
            get { return handle; }
        }

        public object Wrapper
        {
            get { return wrapper; }
        }
    }

}

namespace System.Reflection
{
    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyVersionAttribute : Attribute
    {
        private readonly string name;

        public AssemblyVersionAttribute(string version)
        {
            name = version;
        }

        public string Version
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyFileVersionAttribute : Attribute
    {
        private readonly string name;

        public AssemblyFileVersionAttribute(string version)
        {
            name = version;
        }

        public string Version
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyInformationalVersionAttribute : Attribute
    {
        private readonly string name;

        public AssemblyInformationalVersionAttribute(string informationalVersion)
        {
            name = informationalVersion;
        }

        public string InformationalVersion
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyTitleAttribute : Attribute
    {
        private readonly string name;

        public AssemblyTitleAttribute(string title)
        {
            name = title;
        }

        public string Title
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyDescriptionAttribute : Attribute
    {
        private readonly string name;

        public AssemblyDescriptionAttribute(string description)
        {
            name = description;
        }

        public string Description
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyCompanyAttribute : Attribute
    {
        private readonly string name;

        public AssemblyCompanyAttribute(string company)
        {
            name = company;
        }

        public string Company
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyProductAttribute : Attribute
    {
        private readonly string name;

        public AssemblyProductAttribute(string product)
        {
            name = product;
        }

        public string Product
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyCopyrightAttribute : Attribute
    {
        private readonly string name;

        public AssemblyCopyrightAttribute(string copyright)
        {
            name = copyright;
        }

        public string Copyright
        {
            get { return name; }
        }
    }

    [AttributeUsage(AttributeTargets.Assembly, Inherited = false)]
    public sealed class AssemblyCultureAttribute : Attribute
    {
        private readonly string name;

        public AssemblyCultureAttribute(string culture)
        {
            name = culture;
        }

        public string Culture
        {
            get { return name; }
        }
    }
}

namespace System.Diagnostics
{
    // Filled by the runtime for stack traces; see LAYOUTS.md.
    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class StackFrame
    {
        private int ilOffset;
        private int nativeOffset;
        private MethodBase methodBase;
        private string fileName;
        private int lineNumber;
        private int columnNumber;
        private string internalMethodName;

        public StackFrame()
        {
        }

        // The frame skipFrames above the caller.
        public StackFrame(int skipFrames) : this(skipFrames + 1, false)
        {
        }

        public StackFrame(bool fNeedFileInfo) : this(1, fNeedFileInfo)
        {
        }

        public StackFrame(int skipFrames, bool fNeedFileInfo)
        {
            get_frame_info(skipFrames + 2, fNeedFileInfo, out methodBase, out ilOffset, out nativeOffset,
                           out fileName, out lineNumber, out columnNumber);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool get_frame_info(int skip, bool needFileInfo, out MethodBase method,
                                                  out int iloffset, out int native_offset, out string file,
                                                  out int line, out int column);

        public virtual MethodBase GetMethod()
        {
            return methodBase;
        }

        public virtual int GetILOffset()
        {
            return ilOffset;
        }

        public virtual int GetNativeOffset()
        {
            return nativeOffset;
        }

        public virtual string GetFileName()
        {
            return fileName;
        }

        public virtual int GetFileLineNumber()
        {
            return lineNumber;
        }

        public virtual int GetFileColumnNumber()
        {
            return columnNumber;
        }
    }

    [Serializable]
    [StructLayout(LayoutKind.Sequential)]
    public class StackTrace
    {
        private StackFrame[] frames;

        public StackTrace() : this(1, false)
        {
        }

        public StackTrace(bool fNeedFileInfo) : this(1, fNeedFileInfo)
        {
        }

        public StackTrace(int skipFrames) : this(skipFrames + 1, false)
        {
        }

        // The frames of the caller and above, skipFrames of them left out; with file information
        // each frame has its source file, line and column when the method has a symbol file.
        public StackTrace(int skipFrames, bool fNeedFileInfo)
        {
            int count = 0;
            while (new StackFrame(skipFrames + count + 1, false).GetMethod() != null)
                count++;
            frames = new StackFrame[count];
            for (int i = 0; i < count; i++)
                frames[i] = new StackFrame(skipFrames + i + 1, fNeedFileInfo);
        }

        // The frames an exception passed through, innermost first.
        public StackTrace(Exception e) : this(e, 0, false)
        {
        }

        public StackTrace(Exception e, bool fNeedFileInfo) : this(e, 0, fNeedFileInfo)
        {
        }

        public StackTrace(Exception e, int skipFrames) : this(e, skipFrames, false)
        {
        }

        public StackTrace(Exception e, int skipFrames, bool fNeedFileInfo)
        {
            if (e == null)
                throw new ArgumentNullException("e");
            frames = get_trace(e, skipFrames, fNeedFileInfo);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern StackFrame[] get_trace(Exception e, int skipFrames, bool needFileInfo);

        public virtual int FrameCount
        {
            get { return frames.Length; }
        }

        public virtual StackFrame GetFrame(int index)
        {
            if (index < 0 || index >= frames.Length)
                return null;
            return frames[index];
        }
    }
}

namespace System.Security
{
    // One permission set of a frame: its blob, size and index.
    [StructLayout(LayoutKind.Sequential)]
    internal struct RuntimeDeclSecurityEntry
    {
        internal IntPtr blob;
        internal int size;
        internal int index;
    }

    // The security actions of one stack frame, built by the runtime.
    [StructLayout(LayoutKind.Sequential)]
    internal class RuntimeSecurityFrame
    {
        internal AppDomain domain;
        internal MethodInfo method;
        internal RuntimeDeclSecurityEntry assert;
        internal RuntimeDeclSecurityEntry deny;
        internal RuntimeDeclSecurityEntry permitonly;
    }
}
