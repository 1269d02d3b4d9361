// Processes and version information through System.dll. Arguments: the path of an i386 program
// that exits with its argument, and the version-resource fixture. Exit code 100 on success,
// otherwise the number of the failed case.
using System;
using System.ComponentModel;
using System.Diagnostics;

static class Program
{
    static int failed;

    static void Check(bool ok, int id)
    {
        if (!ok && failed == 0)
            failed = id;
    }

    static ProcessStartInfo Info(string file, string args)
    {
        ProcessStartInfo si = new ProcessStartInfo(file, args);
        si.UseShellExecute = false;
        si.RedirectStandardOutput = true;
        return si;
    }

    static string Output(ProcessStartInfo si, out int exitCode)
    {
        Process p = Process.Start(si);
        string text = p.StandardOutput.ReadToEnd();
        p.WaitForExit();
        exitCode = p.ExitCode;
        p.Close();
        return text;
    }

    static void Starting(string i386Program)
    {
        int code;
        Check(Output(Info("/bin/echo", "hi"), out code) == "hi\n" && code == 0, 10);
        // Not absolute, not here: found along PATH.
        string listing = Output(Info("ls", "/"), out code);
        Check(code == 0 && listing.Contains("bin\n"), 11);
        // A name found nowhere stores process id -2 (file not found).
        int error = 0;
        try {
            Process.Start(Info("no-such-program-here", null));
        } catch (Win32Exception e) {
            error = e.NativeErrorCode;
        }
        Check(error == 2, 12);
        // Only the names whose value is set reach the child.
        ProcessStartInfo env = Info("/bin/sh", "-c \"echo [$A][${B-unset}]\"");
        env.EnvironmentVariables["A"] = "1";
        env.EnvironmentVariables["B"] = null;
        Check(Output(env, out code) == "[1][unset]\n", 13);
        // An i386 child runs through the emulator.
        ProcessStartInfo child = new ProcessStartInfo(i386Program, "42");
        child.UseShellExecute = false;
        Process p = Process.Start(child);
        Check(p.WaitForExit(60000) && p.ExitCode == 42, 14);
        p.Close();
    }

    static void Handles()
    {
        ProcessStartInfo si = new ProcessStartInfo("/bin/sleep", "60");
        si.UseShellExecute = false;
        Process sleeper = Process.Start(si);
        Check(sleeper.Id > 0 && !sleeper.HasExited, 20);
        Check(!sleeper.WaitForExit(100), 21);
        sleeper.Kill();
        Check(sleeper.WaitForExit(30000) && sleeper.HasExited, 22);
        sleeper.Close();

        Process busy = Process.Start(Info("/bin/sh", "-c \"i=0; while [ $i -lt 3000 ]; do i=$((i+1)); done; echo done\""));
        Check(busy.StandardOutput.ReadToEnd() == "done\n", 23);
        busy.WaitForExit();
        Check(busy.TotalProcessorTime == busy.UserProcessorTime + busy.PrivilegedProcessorTime, 24);
        busy.Close();

        Process self = Process.GetCurrentProcess();
        bool found = false;
        foreach (Process q in Process.GetProcesses())
            if (q.Id == self.Id)
                found = true;
        Check(found, 25);
        Check(self.TotalProcessorTime.Ticks > 0, 26);
    }

    static void VersionInfo(string fixture)
    {
        FileVersionInfo v = FileVersionInfo.GetVersionInfo(fixture);
        Check(v.FileName == fixture, 30);
        Check(v.FileMajorPart == 5 && v.FileMinorPart == 6 && v.FileBuildPart == 7 && v.FilePrivatePart == 8, 31);
        Check(v.CompanyName == "Orva tests" && v.ProductVersion == "5.6-fixture" && v.FileVersion == "5.6.7.8", 32);
        Check(v.ProductName == "Orva" && v.LegalCopyright == "none" && v.SpecialBuild == "", 33);
        Check(v.Language != null && v.Language.Length > 0 && !v.IsDebug, 34);

        FileVersionInfo none = FileVersionInfo.GetVersionInfo("/bin/sh");
        Check(none.FileName == "/bin/sh" && none.CompanyName == null && none.FileMajorPart == 0
              && none.Language == null, 35);
    }

    static int Main(string[] args)
    {
        Starting(args[0]);
        Handles();
        VersionInfo(args[1]);
        return failed == 0 ? 100 : failed;
    }
}
