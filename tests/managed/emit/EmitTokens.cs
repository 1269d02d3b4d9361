// Tokens of modules built at run time: the same definitions give the same tokens whether or not
// the module is saved; placeholders for runtime members of the module count down from 0xFFFFFF;
// two threads emitting two modules that call each other both run right.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;
using System.Threading;

public class EmitTokens
{
	static int failures;

	static void Check (string what, object expected, object actual)
	{
		if (!object.Equals (expected, actual)) {
			Console.WriteLine ("FAIL {0}: expected {1}, got {2}", what, expected, actual);
			failures++;
		}
	}

	public static int Helper (int x) { return x + 1; }

	// The 4-byte operands of a created method's IL, in order (the bodies here use only these
	// opcodes: ldtoken, call, calli, ldstr with a token, pop and ret without).
	static List<int> Operands (MethodInfo m)
	{
		byte[] il = m.GetMethodBody ().GetILAsByteArray ();
		List<int> tokens = new List<int> ();
		for (int i = 0; i < il.Length;) {
			byte op = il [i++];
			if (op == 0xD0 || op == 0x28 || op == 0x29 || op == 0x72) {
				tokens.Add (il [i] | (il [i + 1] << 8) | (il [i + 2] << 16) | (il [i + 3] << 24));
				i += 4;
			} else if (op != 0x26 && op != 0x2A) {
				throw new Exception ("unexpected opcode " + op.ToString ("x2"));
			}
		}
		return tokens;
	}

	// Every kind of token the module hands out, in one fixed order, read back from the IL.
	static List<int> TokenSequence (AssemblyBuilderAccess access)
	{
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Seq" + access), access);
		ModuleBuilder mod = access == AssemblyBuilderAccess.Run ? ab.DefineDynamicModule ("Seq")
			: ab.DefineDynamicModule ("Seq", "Seq.dll");
		TypeBuilder tb = mod.DefineType ("A", TypeAttributes.Public);
		FieldBuilder fb = tb.DefineField ("f", typeof (int), FieldAttributes.Public | FieldAttributes.Static);
		MethodBuilder mb = tb.DefineMethod ("M", MethodAttributes.Public | MethodAttributes.Static, typeof (int), new Type[] { typeof (int) });
		mb.GetILGenerator ().Emit (OpCodes.Ret);
		MethodBuilder body = tb.DefineMethod ("Body", MethodAttributes.Public | MethodAttributes.Static, typeof (void), Type.EmptyTypes);
		ILGenerator il = body.GetILGenerator ();
		object[] members = { tb, fb, mb, typeof (Dictionary<int, string>), typeof (Console), typeof (int[,]),
			typeof (EmitTokens).GetMethod ("Helper"), typeof (EmitTokens).GetMethod ("Helper"),
			typeof (List<int>).GetMethod ("Add"), typeof (string).GetField ("Empty"),
			typeof (object).GetConstructor (Type.EmptyTypes) };
		foreach (object m in members) {
			if (m is Type)
				il.Emit (OpCodes.Ldtoken, (Type) m);
			else if (m is FieldInfo)
				il.Emit (OpCodes.Ldtoken, (FieldInfo) m);
			else if (m is ConstructorInfo)
				il.Emit (OpCodes.Call, (ConstructorInfo) m);
			else
				il.Emit (OpCodes.Ldtoken, (MethodInfo) m);
			il.Emit (OpCodes.Pop);
		}
		SignatureHelper sig = SignatureHelper.GetMethodSigHelper (mod, CallingConventions.Standard, typeof (void));
		sig.AddArgument (typeof (string));
		il.Emit (OpCodes.Calli, sig);
		il.Emit (OpCodes.Call, mod.GetArrayMethod (typeof (long[,]), "Get", CallingConventions.HasThis, typeof (long),
			new Type[] { typeof (int), typeof (int) }));
		il.Emit (OpCodes.Call, mod.GetArrayMethod (typeof (long[,]), "Get", CallingConventions.HasThis, typeof (long),
			new Type[] { typeof (int), typeof (int) }));
		il.Emit (OpCodes.Ret);
		return Operands (tb.CreateType ().GetMethod ("Body"));
	}

	static void SameTokensSavedOrNot ()
	{
		List<int> run = TokenSequence (AssemblyBuilderAccess.Run);
		List<int> both = TokenSequence (AssemblyBuilderAccess.RunAndSave);
		Check ("token count", run.Count, both.Count);
		for (int i = 0; i < run.Count && i < both.Count; i++)
			Check ("token " + i, run [i].ToString ("x8"), both [i].ToString ("x8"));
		Check ("a runtime method is referenced once", run [6], run [7]);
		Check ("equal array methods share a token", run [12], run [13]);
		Check ("the type builder's own row", 0x02000002, run [0]);
		// Strings are numbered by their #US offset when saved, one by one when not.
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Str"), AssemblyBuilderAccess.RunAndSave);
		ModuleBuilder saved = ab.DefineDynamicModule ("Str", "Str.dll");
		Check ("first user string", 0x70000001, saved.GetStringConstant ("abc"));
		Check ("second user string", 0x70000009, saved.GetStringConstant ("abc"));
		ModuleBuilder unsaved = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Str2"),
			AssemblyBuilderAccess.Run).DefineDynamicModule ("Str2");
		Check ("first unsaved string", 0x70000001, unsaved.GetStringConstant ("abc"));
		Check ("second unsaved string", 0x70000002, unsaved.GetStringConstant ("abc"));
	}

	static void Placeholders ()
	{
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Ph"), AssemblyBuilderAccess.Run);
		ModuleBuilder mod = ab.DefineDynamicModule ("Ph");
		TypeBuilder tb = mod.DefineType ("P", TypeAttributes.Public);
		tb.DefineField ("f", typeof (int), FieldAttributes.Public);
		Type created = tb.CreateType ();
		// The methods of an array of a created type belong to the module but to no builder: they
		// get placeholder rows, counted down for the whole process.
		TypeBuilder user = mod.DefineType ("U", TypeAttributes.Public);
		ILGenerator il = user.DefineMethod ("Body", MethodAttributes.Public | MethodAttributes.Static, typeof (void),
			Type.EmptyTypes).GetILGenerator ();
		il.Emit (OpCodes.Ldtoken, created.MakeArrayType ().GetMethod ("Get"));
		il.Emit (OpCodes.Pop);
		il.Emit (OpCodes.Ldtoken, created.MakeArrayType ().GetMethod ("Set"));
		il.Emit (OpCodes.Pop);
		il.Emit (OpCodes.Ldtoken, created.MakeArrayType ().GetMethod ("Get"));
		il.Emit (OpCodes.Pop);
		il.Emit (OpCodes.Ret);
		List<int> tokens = Operands (user.CreateType ().GetMethod ("Body"));
		Check ("first method placeholder", 0x06FFFFFE.ToString ("x8"), tokens [0].ToString ("x8"));
		Check ("next method placeholder", 0x06FFFFFD.ToString ("x8"), tokens [1].ToString ("x8"));
		Check ("a placeholder is handed out once per member", tokens [0], tokens [2]);
	}

	// Module "Mod<i>" defines C.Call (x) = x * 10 + Other.Leaf (x) and C.Leaf (x) = x + i; two threads
	// build their modules at once, each calling into the other's type builder.
	static TypeBuilder[] types = new TypeBuilder[2];
	static MethodBuilder[] leaves = new MethodBuilder[2];
	static Rendezvous barrier = new Rendezvous (2);

	// Both threads wait here until the other arrives (a thread that fails leaves for good).
	class Rendezvous
	{
		int parties, arrived, phase;
		public Rendezvous (int parties) { this.parties = parties; }
		public void SignalAndWait ()
		{
			lock (this) {
				int my = phase;
				if (++arrived >= parties) {
					arrived = 0;
					phase++;
					Monitor.PulseAll (this);
					return;
				}
				while (phase == my)
					Monitor.Wait (this);
			}
		}
		public void RemoveParticipant ()
		{
			lock (this) {
				parties--;
				if (arrived >= parties) {
					arrived = 0;
					phase++;
					Monitor.PulseAll (this);
				}
			}
		}
	}
	static Type[] created = new Type[2];
	static Exception[] errors = new Exception[2];

	static void BuildModule (object state)
	{
		int i = (int) state;
		try {
			AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Mod" + i), AssemblyBuilderAccess.Run);
			ModuleBuilder mod = ab.DefineDynamicModule ("Mod" + i);
			TypeBuilder tb = mod.DefineType ("C" + i, TypeAttributes.Public);
			MethodBuilder leaf = tb.DefineMethod ("Leaf", MethodAttributes.Public | MethodAttributes.Static, typeof (int), new Type[] { typeof (int) });
			ILGenerator il = leaf.GetILGenerator ();
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Ldc_I4, i + 1);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Ret);
			types [i] = tb;
			leaves [i] = leaf;
			barrier.SignalAndWait ();
			MethodBuilder call = tb.DefineMethod ("Call", MethodAttributes.Public | MethodAttributes.Static, typeof (int), new Type[] { typeof (int) });
			il = call.GetILGenerator ();
			for (int k = 0; k < 50; k++) {
				// Many references, so that the two modules' tables grow while the other thread reads.
				il.Emit (OpCodes.Ldstr, "s" + k);
				il.Emit (OpCodes.Pop);
			}
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Ldc_I4, 10);
			il.Emit (OpCodes.Mul);
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Call, leaves [1 - i]);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Ret);
			created [i] = tb.CreateType ();
			barrier.SignalAndWait ();
		} catch (Exception e) {
			errors [i] = e;
			barrier.RemoveParticipant ();
		}
	}

	static void TwoThreads ()
	{
		Thread[] threads = { new Thread (BuildModule), new Thread (BuildModule) };
		for (int i = 0; i < 2; i++)
			threads [i].Start (i);
		foreach (Thread t in threads)
			t.Join ();
		for (int i = 0; i < 2; i++) {
			if (errors [i] != null) {
				Console.WriteLine ("FAIL thread {0}: {1}", i, errors [i]);
				failures++;
				return;
			}
		}
		// Module 0 calls Leaf of module 1 (x + 2), and the other way round (x + 1).
		Check ("module 0 calls module 1", 7 * 10 + 9, created [0].GetMethod ("Call").Invoke (null, new object[] { 7 }));
		Check ("module 1 calls module 0", 7 * 10 + 8, created [1].GetMethod ("Call").Invoke (null, new object[] { 7 }));
	}

	// One thread compiles and runs created methods of a module (each compile looks tokens up)
	// while another emits into the same module (each string adds a token): the readers must never
	// see the token table mid-growth.
	static void RunWhileEmitting ()
	{
		ModuleBuilder mod = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Busy"),
			AssemblyBuilderAccess.Run).DefineDynamicModule ("Busy");
		TypeBuilder tb = mod.DefineType ("Run", TypeAttributes.Public);
		const int methods = 150;
		for (int k = 0; k < methods; k++) {
			ILGenerator il = tb.DefineMethod ("M" + k, MethodAttributes.Public | MethodAttributes.Static, typeof (string),
				Type.EmptyTypes).GetILGenerator ();
			il.Emit (OpCodes.Ldstr, "r" + k);
			il.Emit (OpCodes.Ret);
		}
		Type run = tb.CreateType ();
		Exception emitError = null;
		Thread emitter = new Thread (() => {
			try {
				TypeBuilder more = mod.DefineType ("More", TypeAttributes.Public);
				ILGenerator il = more.DefineMethod ("Big", MethodAttributes.Public | MethodAttributes.Static, typeof (void),
					Type.EmptyTypes).GetILGenerator ();
				for (int k = 0; k < 3000; k++) {
					il.Emit (OpCodes.Ldstr, "e" + k);
					il.Emit (OpCodes.Pop);
				}
				il.Emit (OpCodes.Ret);
				more.CreateType ();
			} catch (Exception e) {
				emitError = e;
			}
		});
		emitter.Start ();
		int wrong = 0;
		for (int k = 0; k < methods; k++)
			if ((string) run.GetMethod ("M" + k).Invoke (null, null) != "r" + k)
				wrong++;
		emitter.Join ();
		Check ("methods run while the module grows", 0, wrong);
		Check ("emitting while methods run", null, emitError);
	}

	public static int Main ()
	{
		// First: the placeholder counters are the process's.
		Action[] cases = { Placeholders, SameTokensSavedOrNot, TwoThreads, RunWhileEmitting };
		for (int i = 0; i < cases.Length; i++) {
			try {
				cases [i] ();
			} catch (Exception e) {
				Console.WriteLine ("FAIL case {0}: {1}", i, e);
				failures++;
			}
		}
		return failures == 0 ? 100 : 1;
	}
}
