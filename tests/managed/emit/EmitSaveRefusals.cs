// Saves the runtime refuses: each raises a managed exception and the process goes on; where the
// module can be fixed, the next save writes a complete file. Returns 100 when every case passes.
using System;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;

public class EmitSaveRefusals
{
	static int failures;
	static int count;
	static string dir;

	static void Fail (string what, string why)
	{
		Console.WriteLine ("FAIL {0}: {1}", what, why);
		failures++;
	}

	delegate void Action ();

	static void Expect<T> (string what, Action action) where T : Exception
	{
		try {
			action ();
			Fail (what, "nothing raised");
		} catch (Exception e) {
			if (!(e is T))
				Fail (what, "raised " + e.GetType ().FullName + ": " + e.Message);
		}
	}

	static void Works (string what, Action action)
	{
		try {
			action ();
		} catch (Exception e) {
			Fail (what, "raised " + e.GetType ().FullName + ": " + e.Message);
		}
	}

	static AssemblyBuilder NewAssembly (string folder, out ModuleBuilder module, out string file)
	{
		string name = "Refused" + (count++);
		file = name + ".dll";
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName (name),
		        AssemblyBuilderAccess.Save, folder);
		module = ab.DefineDynamicModule (name, file);
		return ab;
	}

	// A complete type with one method returning 7.
	static void DefineSeven (ModuleBuilder module)
	{
		TypeBuilder tb = module.DefineType ("Seven" + (count++), TypeAttributes.Public);
		MethodBuilder mb = tb.DefineMethod ("Get", MethodAttributes.Public | MethodAttributes.Static, typeof (int), Type.EmptyTypes);
		ILGenerator il = mb.GetILGenerator ();
		il.Emit (OpCodes.Ldc_I4_7);
		il.Emit (OpCodes.Ret);
	}

	// A saved file: the PE signature where the MS-DOS header says, and a length in whole 512-byte
	// blocks.
	static void CheckFile (string what, string path)
	{
		if (!File.Exists (path)) {
			Fail (what, "no file " + path);
			return;
		}
		byte[] bytes = File.ReadAllBytes (path);
		if (bytes.Length == 0 || bytes.Length % 512 != 0)
			Fail (what, "file length " + bytes.Length);
		else if (bytes [0] != 'M' || bytes [1] != 'Z' || bytes [0x80] != 'P' || bytes [0x81] != 'E')
			Fail (what, "no PE signature");
	}

	// Root may write into a folder whatever its mode, but sysfs takes no new files from anyone, so
	// /sys stands for a folder that cannot be written.
	static void ReadOnlyFolder ()
	{
		ModuleBuilder module;
		string file;
		AssemblyBuilder ab = NewAssembly ("/sys", out module, out file);
		DefineSeven (module);
		Expect<IOException> ("read-only folder", () => ab.Save (file));
	}

	// Every write to /dev/full fails. The laid-out file is kept, so a retry fails the same way
	// instead of finding the module emptied.
	static void FullDevice ()
	{
		ModuleBuilder module;
		string file;
		AssemblyBuilder ab = NewAssembly ("/dev", out module, out file);
		DefineSeven (module);
		Expect<IOException> ("/dev/full", () => ab.Save ("full"));
		Expect<IOException> ("/dev/full again", () => ab.Save ("full"));
	}

	static void SaveTwiceAndEmitAfterSaving ()
	{
		ModuleBuilder module;
		string file;
		AssemblyBuilder ab = NewAssembly (dir, out module, out file);
		DefineSeven (module);
		Works ("first save", () => ab.Save (file));
		CheckFile ("first save", Path.Combine (dir, file));
		Expect<InvalidOperationException> ("second save", () => ab.Save (file));
		Expect<InvalidOperationException> ("type after saving", () => module.DefineType ("Late"));
		Expect<InvalidOperationException> ("string after saving", () => module.GetStringConstant ("late"));
	}

	static void MethodWithoutIL ()
	{
		ModuleBuilder module;
		string file;
		AssemblyBuilder ab = NewAssembly (dir, out module, out file);
		DefineSeven (module);
		TypeBuilder tb = module.DefineType ("NoBody", TypeAttributes.Public);
		MethodBuilder mb = tb.DefineMethod ("M", MethodAttributes.Public | MethodAttributes.Static, typeof (void), Type.EmptyTypes);
		Expect<ArgumentException> ("method without IL", () => ab.Save (file));
		mb.GetILGenerator ().Emit (OpCodes.Ret);
		Works ("save after adding IL", () => ab.Save (file));
		CheckFile ("save after adding IL", Path.Combine (dir, file));
	}

	static void UnclosedExceptionBlock ()
	{
		ModuleBuilder module;
		string file;
		AssemblyBuilder ab = NewAssembly (dir, out module, out file);
		TypeBuilder tb = module.DefineType ("Open", TypeAttributes.Public);
		MethodBuilder mb = tb.DefineMethod ("M", MethodAttributes.Public | MethodAttributes.Static, typeof (void), Type.EmptyTypes);
		ILGenerator il = mb.GetILGenerator ();
		il.BeginExceptionBlock ();
		il.Emit (OpCodes.Nop);
		Expect<InvalidOperationException> ("block without handlers", () => ab.Save (file));
		il.BeginCatchBlock (typeof (Exception));
		il.Emit (OpCodes.Pop);
		il.EndExceptionBlock ();
		il.Emit (OpCodes.Ret);
		Works ("save after closing the block", () => ab.Save (file));
		CheckFile ("save after closing the block", Path.Combine (dir, file));
	}

	// A linked resource file that went away is refused before anything is written; once it is
	// back the save goes through.
	static void MissingLinkedResource ()
	{
		ModuleBuilder module;
		string file;
		AssemblyBuilder ab = NewAssembly (dir, out module, out file);
		DefineSeven (module);
		string linked = Path.Combine (dir, "linked" + count + ".txt");
		File.WriteAllText (linked, "linked");
		ab.AddResourceFile ("linked", Path.GetFileName (linked));
		File.Delete (linked);
		string target = Path.Combine (dir, file);
		if (File.Exists (target))
			File.Delete (target);
		Expect<FileNotFoundException> ("missing linked file", () => ab.Save (file));
		if (File.Exists (target) && File.ReadAllBytes (target).Length != 0)
			Fail ("missing linked file", "bytes were written");
		File.WriteAllText (linked, "linked");
		Works ("save with the linked file back", () => ab.Save (file));
		CheckFile ("save with the linked file back", Path.Combine (dir, file));
	}

	// Win32 resources go into a directory of numeric ids only: a .res entry whose type is named by
	// a string is refused when it is defined; one with numeric ids is taken.
	static void StringNamedWin32Resource ()
	{
		ModuleBuilder module;
		string file;
		AssemblyBuilder ab = NewAssembly (dir, out module, out file);
		byte[] empty = { 0,0,0,0, 32,0,0,0, 0xFF,0xFF,0,0, 0xFF,0xFF,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0 };
		// Type "A" (UTF-16 with its NUL), name id 1, then 2 bytes of data.
		byte[] named = { 2,0,0,0, 36,0,0,0, (byte) 'A',0,0,0, 0xFF,0xFF,1,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 7,7,0,0 };
		byte[] res = new byte [empty.Length + named.Length];
		Array.Copy (empty, res, empty.Length);
		Array.Copy (named, 0, res, empty.Length, named.Length);
		Expect<ArgumentException> ("string-named Win32 resource", () => ab.DefineUnmanagedResource (res));
		byte[] numeric = { 2,0,0,0, 32,0,0,0, 0xFF,0xFF,16,0, 0xFF,0xFF,1,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 7,7,0,0 };
		Works ("numeric Win32 resource", () => ab.DefineUnmanagedResource (numeric));
		DefineSeven (module);
		Works ("save with a Win32 resource", () => ab.Save (file));
		CheckFile ("save with a Win32 resource", Path.Combine (dir, file));
	}

	public static int Main ()
	{
		dir = Path.Combine (Directory.GetCurrentDirectory (), "EmitSaveRefusals.d");
		Directory.CreateDirectory (dir);
		ReadOnlyFolder ();
		FullDevice ();
		SaveTwiceAndEmitAfterSaving ();
		MethodWithoutIL ();
		UnclosedExceptionBlock ();
		MissingLinkedResource ();
		StringNamedWin32Resource ();
		if (failures == 0)
			Console.WriteLine ("PASS");
		return failures == 0 ? 100 : 1;
	}
}
