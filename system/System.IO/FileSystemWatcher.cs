// Watching a directory: the runtime says which kernel facility serves (inotify here), and the
// inotify watcher turns its events into Created, Changed, Deleted and Renamed, raised on the
// watcher's own thread.
using System.Runtime.CompilerServices;

namespace System.IO
{
    [Flags]
    public enum WatcherChangeTypes
    {
        Created = 1,
        Deleted = 2,
        Changed = 4,
        Renamed = 8,
        All = 15,
    }

    public class FileSystemEventArgs : EventArgs
    {
        private readonly WatcherChangeTypes changeType;
        private readonly string directory;
        private readonly string name;

        public FileSystemEventArgs(WatcherChangeTypes changeType, string directory, string name)
        {
            this.changeType = changeType;
            this.directory = directory;
            this.name = name;
        }

        public WatcherChangeTypes ChangeType { get { return changeType; } }
        public string Name { get { return name; } }
        public string FullPath { get { return directory.EndsWith("/") ? directory + name : directory + "/" + name; } }
    }

    public class RenamedEventArgs : FileSystemEventArgs
    {
        private readonly string oldName;
        private readonly string directory;

        public RenamedEventArgs(WatcherChangeTypes changeType, string directory, string name, string oldName)
            : base(changeType, directory, name)
        {
            this.oldName = oldName;
            this.directory = directory;
        }

        public string OldName { get { return oldName; } }
        public string OldFullPath { get { return directory.EndsWith("/") ? directory + oldName : directory + "/" + oldName; } }
    }

    public delegate void FileSystemEventHandler(object sender, FileSystemEventArgs e);

    public delegate void RenamedEventHandler(object sender, RenamedEventArgs e);

    public class FileSystemWatcher : IDisposable
    {
        // What InternalSupportsFSW answers for the inotify watcher.
        private const int InotifyMode = 5;

        private string path;
        private InotifyWatcher watcher;

        public FileSystemWatcher()
        {
        }

        public FileSystemWatcher(string path)
        {
            this.path = path;
        }

        public event FileSystemEventHandler Created;
        public event FileSystemEventHandler Changed;
        public event FileSystemEventHandler Deleted;
        public event RenamedEventHandler Renamed;

        public string Path
        {
            get { return path; }
            set { path = value; }
        }

        public bool EnableRaisingEvents
        {
            get { return watcher != null; }
            set
            {
                if (value == (watcher != null))
                    return;
                if (value) {
                    if (path == null)
                        throw new ArgumentException("The path is not set");
                    if (InternalSupportsFSW() != InotifyMode)
                        throw new NotSupportedException("No file-system watcher on this platform");
                    watcher = InotifyWatcher.Start(this, path);
                } else {
                    watcher.Stop();
                    watcher = null;
                }
            }
        }

        internal void Dispatch(WatcherChangeTypes type, string name, string oldName)
        {
            if (type == WatcherChangeTypes.Renamed) {
                RenamedEventHandler renamed = Renamed;
                if (renamed != null)
                    renamed(this, new RenamedEventArgs(type, path, name, oldName));
                return;
            }
            FileSystemEventHandler handler = type == WatcherChangeTypes.Created ? Created
                                             : type == WatcherChangeTypes.Deleted ? Deleted : Changed;
            if (handler != null)
                handler(this, new FileSystemEventArgs(type, path, name));
        }

        public void Dispose()
        {
            EnableRaisingEvents = false;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int InternalSupportsFSW();
    }
}
