// DynamicMethods that are created, called and dropped give their memory back: resident memory
// after 20,000 cycles stays within 1.5 times that after 2,000. Returns 100 when it does.
using System;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

public unsafe class EmitDynamicMethodMemory
{
	[DllImport ("libc.so.6")] static extern int open (byte* path, int flags, int mode);
	[DllImport ("libc.so.6")] static extern int read (int fd, byte* data, int count);
	[DllImport ("libc.so.6")] static extern int close (int fd);

	public delegate int IntToInt (int x);

	// A body with a reference (the string) and code.
	[MethodImpl (MethodImplOptions.NoInlining)]
	static int Cycle (int i)
	{
		DynamicMethod dm = new DynamicMethod ("Cycle", typeof (int), new Type[] { typeof (int) });
		ILGenerator il = dm.GetILGenerator ();
		il.Emit (OpCodes.Ldstr, "abcde");
		il.Emit (OpCodes.Pop);
		il.Emit (OpCodes.Ldarg_0);
		il.Emit (OpCodes.Ldc_I4_5);
		il.Emit (OpCodes.Add);
		il.Emit (OpCodes.Ret);
		return ((IntToInt) dm.CreateDelegate (typeof (IntToInt))) (i);
	}

	static long ResidentPages ()
	{
		GC.Collect ();
		GC.WaitForPendingFinalizers ();
		GC.Collect ();
		GC.WaitForPendingFinalizers ();
		// "size resident shared ..." in pages.
		string file = "/proc/self/statm\0";
		byte[] path = new byte [file.Length];
		for (int i = 0; i < file.Length; i++)
			path [i] = (byte) file [i];
		byte[] buffer = new byte [256];
		int n;
		fixed (byte* p = path)
		fixed (byte* b = buffer) {
			int fd = open (p, 0, 0);
			n = read (fd, b, buffer.Length);
			close (fd);
		}
		string line = "";
		for (int i = 0; i < n; i++)
			line += (char) buffer [i];
		string[] fields = line.Split (' ');
		return long.Parse (fields [1]);
	}

	static int Run (int from, int to)
	{
		for (int i = from; i < to; i++) {
			if (Cycle (i) != i + 5)
				return i;
		}
		return -1;
	}

	static int Main ()
	{
		int bad = Run (0, 2000);
		long early = ResidentPages ();
		if (bad < 0)
			bad = Run (2000, 20000);
		long late = ResidentPages ();
		if (bad >= 0) {
			Console.WriteLine ("FAIL cycle {0} computed a wrong result", bad);
			return 1;
		}
		if (late * 2 > early * 3) {
			Console.WriteLine ("FAIL resident pages grew from {0} to {1}", early, late);
			return 1;
		}
		Console.WriteLine ("PASS");
		return 100;
	}
}
