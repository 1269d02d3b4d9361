// A module loaded in a process; the runtime fills the fields by name.
namespace System.Diagnostics
{
    public class ProcessModule
    {
        private IntPtr baseaddr;
        private IntPtr entryaddr;
        private string filename;
        private FileVersionInfo version_info;
        private int memory_size;
        private string modulename;

        internal ProcessModule()
        {
        }

        public IntPtr BaseAddress { get { return baseaddr; } }
        public IntPtr EntryPointAddress { get { return entryaddr; } }
        public string FileName { get { return filename; } }
        public FileVersionInfo FileVersionInfo { get { return version_info; } }
        public int ModuleMemorySize { get { return memory_size; } }
        public string ModuleName { get { return modulename; } }
    }
}
