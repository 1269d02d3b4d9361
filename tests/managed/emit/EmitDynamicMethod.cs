// DynamicMethod: owners, calls between dynamic methods created in either order, their lifetime
// under forced collections, the references its IL may not use, and SignatureHelper's bytes.
// Returns 100 when every case passes.
using System;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

public class Secret
{
	private int hidden;
	public Secret (int v) { hidden = v; }
}

// A member of no class the runtime knows: its token cannot be resolved.
public class ForeignMethod : MethodInfo
{
	public override string Name { get { return "Foreign"; } }
	public override Type DeclaringType { get { return typeof (Secret); } }
	public override Type ReflectedType { get { return typeof (Secret); } }
	public override Type ReturnType { get { return typeof (int); } }
	public override MethodAttributes Attributes { get { return MethodAttributes.Public | MethodAttributes.Static; } }
	public override MethodInfo GetBaseDefinition () { return this; }
	public override ParameterInfo[] GetParameters () { return new ParameterInfo [0]; }
	public override object Invoke (object obj, object[] parameters) { return null; }
}

public class EmitDynamicMethod
{
	public delegate int IntFunc ();
	public delegate int IntToInt (int x);
	public delegate Type TypeFunc ();
	public delegate int SecretFunc (Secret s);
	public delegate IntFunc MakerFunc ();
	public delegate int CallPointer (IntPtr f, int x);

	[DllImport ("libc.so.6")] static extern IntPtr dlsym (IntPtr handle, string symbol);

	// The fixed argument plus every optional one, read through ArgIterator.
	public static int Sum (int first, __arglist)
	{
		ArgIterator args = new ArgIterator (__arglist);
		int sum = first;
		while (args.GetRemainingCount () > 0)
			sum += (int) TypedReference.ToObject (args.GetNextArg ());
		return sum;
	}

	static int failures;

	static void Fail (string what, string why)
	{
		Console.WriteLine ("FAIL {0}: {1}", what, why);
		failures++;
	}

	static void Check (string what, object expected, object actual)
	{
		if (!object.Equals (expected, actual))
			Fail (what, "expected " + expected + ", got " + actual);
	}

	static void Collect ()
	{
		for (int i = 0; i < 3; i++) {
			GC.Collect ();
			GC.WaitForPendingFinalizers ();
		}
	}

	// Returns 42 + the result of calling target.
	static DynamicMethod Caller (string name, DynamicMethod target)
	{
		DynamicMethod dm = new DynamicMethod (name, typeof (int), Type.EmptyTypes);
		ILGenerator il = dm.GetILGenerator ();
		il.Emit (OpCodes.Call, target);
		il.Emit (OpCodes.Ldc_I4, 42);
		il.Emit (OpCodes.Add);
		il.Emit (OpCodes.Ret);
		return dm;
	}

	static DynamicMethod Constant (string name, int value)
	{
		DynamicMethod dm = new DynamicMethod (name, typeof (int), Type.EmptyTypes);
		ILGenerator il = dm.GetILGenerator ();
		il.Emit (OpCodes.Ldc_I4, value);
		il.Emit (OpCodes.Ret);
		return dm;
	}

	// Makes the runtime method without compiling it, as a referrer is before its target exists.
	static readonly MethodInfo createOnly = typeof (DynamicMethod).GetMethod ("CreateDynMethod", BindingFlags.NonPublic | BindingFlags.Instance);

	static void Owners ()
	{
		DynamicMethod free = new DynamicMethod ("Free", typeof (Type), Type.EmptyTypes);
		ILGenerator il = free.GetILGenerator ();
		il.Emit (OpCodes.Call, typeof (MethodBase).GetMethod ("GetCurrentMethod"));
		il.Emit (OpCodes.Callvirt, typeof (MemberInfo).GetProperty ("DeclaringType").GetGetMethod ());
		il.Emit (OpCodes.Ret);
		Check ("no owner: the method's class", typeof (object), ((TypeFunc) free.CreateDelegate (typeof (TypeFunc))) ());

		DynamicMethod owned = new DynamicMethod ("ReadHidden", typeof (int), new Type[] { typeof (Secret) }, typeof (Secret));
		il = owned.GetILGenerator ();
		il.Emit (OpCodes.Ldarg_0);
		il.Emit (OpCodes.Ldfld, typeof (Secret).GetField ("hidden", BindingFlags.NonPublic | BindingFlags.Instance));
		il.Emit (OpCodes.Ret);
		Check ("owner: private field", 7, ((SecretFunc) owned.CreateDelegate (typeof (SecretFunc))) (new Secret (7)));
		Check ("owner: Invoke", 9, owned.Invoke (null, new object[] { new Secret (9) }));
	}

	static void CreatedLater ()
	{
		DynamicMethod target = Constant ("Later", 58);
		DynamicMethod caller = Caller ("CallsLater", target);
		createOnly.Invoke (caller, null);
		// The caller names a method with no runtime method yet: it cannot run.
		try {
			caller.CreateDelegate (typeof (IntFunc));
			Fail ("call before the target exists", "no exception");
		} catch (InvalidProgramException) {
		}
		target.CreateDelegate (typeof (IntFunc));
		Check ("target created after its caller", 100, caller.Invoke (null, null));

		// Created in the natural order, and a method calling itself.
		Check ("target created first", 100, ((IntFunc) Caller ("CallsEarlier", target).CreateDelegate (typeof (IntFunc))) ());
		DynamicMethod fact = new DynamicMethod ("Fact", typeof (int), new Type[] { typeof (int) });
		il_fact (fact);
		Check ("recursion", 120, ((IntToInt) fact.CreateDelegate (typeof (IntToInt))) (5));
	}

	static void il_fact (DynamicMethod fact)
	{
		ILGenerator il = fact.GetILGenerator ();
		Label recurse = il.DefineLabel ();
		il.Emit (OpCodes.Ldarg_0);
		il.Emit (OpCodes.Ldc_I4_1);
		il.Emit (OpCodes.Bgt, recurse);
		il.Emit (OpCodes.Ldc_I4_1);
		il.Emit (OpCodes.Ret);
		il.MarkLabel (recurse);
		il.Emit (OpCodes.Ldarg_0);
		il.Emit (OpCodes.Ldarg_0);
		il.Emit (OpCodes.Ldc_I4_1);
		il.Emit (OpCodes.Sub);
		il.Emit (OpCodes.Call, fact);
		il.Emit (OpCodes.Mul);
		il.Emit (OpCodes.Ret);
	}

	// On a thread that then ends: no word left on this stack keeps the referrer.
	static GCHandle CreatedReferrer (DynamicMethod target)
	{
		GCHandle handle = default (GCHandle);
		Thread t = new Thread (delegate () {
			DynamicMethod caller = Caller ("Doomed", target);
			createOnly.Invoke (caller, null);
			handle = GCHandle.Alloc (caller, GCHandleType.Weak);
		});
		t.Start ();
		t.Join ();
		return handle;
	}

	// A DynamicMethod whose IL makes a delegate of another one (ldftn; newobj), run and dropped
	// on a thread that ends: afterwards only the delegate can keep the target's code.
	static IntFunc DelegateFromLdftn (out GCHandle target_handle)
	{
		IntFunc result = null;
		GCHandle handle = default (GCHandle);
		Thread t = new Thread (delegate () {
			DynamicMethod target = Constant ("Pointed", 33);
			createOnly.Invoke (target, null);
			DynamicMethod maker = new DynamicMethod ("Maker", typeof (IntFunc), Type.EmptyTypes);
			ILGenerator il = maker.GetILGenerator ();
			il.Emit (OpCodes.Ldnull);
			il.Emit (OpCodes.Ldftn, target);
			il.Emit (OpCodes.Newobj, typeof (IntFunc).GetConstructor (new Type[] { typeof (object), typeof (IntPtr) }));
			il.Emit (OpCodes.Ret);
			result = ((MakerFunc) maker.CreateDelegate (typeof (MakerFunc))) ();
			handle = GCHandle.Alloc (target, GCHandleType.Weak);
		});
		t.Start ();
		t.Join ();
		target_handle = handle;
		return result;
	}

	[MethodImpl (MethodImplOptions.NoInlining)]
	static GCHandle BoundDelegate (out IntFunc d)
	{
		DynamicMethod dm = Constant ("Bound", 77);
		d = (IntFunc) dm.CreateDelegate (typeof (IntFunc));
		return GCHandle.Alloc (dm, GCHandleType.Weak);
	}

	[MethodImpl (MethodImplOptions.NoInlining)]
	static GCHandle CalledOnly (out IntFunc d)
	{
		DynamicMethod callee = Constant ("Callee", 8);
		callee.CreateDelegate (typeof (IntFunc));
		d = (IntFunc) Caller ("KeepsCallee", callee).CreateDelegate (typeof (IntFunc));
		return GCHandle.Alloc (callee, GCHandleType.Weak);
	}

	static void Lifetime ()
	{
		// A referrer collected (and its method freed) before its target is created is skipped.
		DynamicMethod target = Constant ("Survivor", 1);
		GCHandle referrer = CreatedReferrer (target);
		Collect ();
		Check ("referrer collected", null, referrer.Target);
		referrer.Free ();
		Check ("target created after its referrer died", 1, ((IntFunc) target.CreateDelegate (typeof (IntFunc))) ());

		// A delegate keeps its DynamicMethod, and so its code, alive.
		IntFunc d;
		GCHandle bound = BoundDelegate (out d);
		for (int i = 0; i < 3; i++) {
			Collect ();
			Check ("delegate after collections", 77, d ());
		}
		Check ("delegate holds its method", true, bound.Target != null);
		bound.Free ();

		// So does the reference list of a DynamicMethod whose IL calls it.
		GCHandle callee = CalledOnly (out d);
		Collect ();
		Check ("caller holds its callee", true, callee.Target != null);
		Check ("caller after collections", 50, d ());
		callee.Free ();

		// And a delegate made from ldftn in emitted IL.
		GCHandle pointed;
		d = DelegateFromLdftn (out pointed);
		for (int i = 0; i < 3; i++) {
			Collect ();
			Check ("ldftn delegate after collections", 33, d ());
		}
		Check ("ldftn delegate holds its method", true, pointed.Target != null);
		pointed.Free ();
	}

	static DynamicMethod Alternate (string name)
	{
		return new DynamicMethod (name, typeof (int), new Type[] { typeof (int) });
	}

	// n <= 0 ? 0 : step + other (n - 1).
	static void FillAlternate (DynamicMethod dm, int step, DynamicMethod other)
	{
		ILGenerator il = dm.GetILGenerator ();
		Label more = il.DefineLabel ();
		il.Emit (OpCodes.Ldarg_0);
		il.Emit (OpCodes.Ldc_I4_0);
		il.Emit (OpCodes.Bgt, more);
		il.Emit (OpCodes.Ldc_I4_0);
		il.Emit (OpCodes.Ret);
		il.MarkLabel (more);
		il.Emit (OpCodes.Ldarg_0);
		il.Emit (OpCodes.Ldc_I4_1);
		il.Emit (OpCodes.Sub);
		il.Emit (OpCodes.Call, other);
		il.Emit (OpCodes.Ldc_I4, step);
		il.Emit (OpCodes.Add);
		il.Emit (OpCodes.Ret);
	}

	// Two methods that call each other, created at once from two threads: each creation also
	// writes the other's referrer list, and neither may wait for the other for ever.
	static void Crosswise ()
	{
		for (int round = 0; round < 20; round++) {
			DynamicMethod even = Alternate ("Even");
			DynamicMethod odd = Alternate ("Odd");
			FillAlternate (even, 1, odd);
			FillAlternate (odd, 10, even);
			ManualResetEvent go = new ManualResetEvent (false);
			Exception[] errors = new Exception [2];
			DynamicMethod[] pair = { even, odd };
			Thread[] threads = new Thread [2];
			for (int i = 0; i < 2; i++) {
				int k = i;
				threads [i] = new Thread (delegate () {
					go.WaitOne ();
					try {
						createOnly.Invoke (pair [k], null);
					} catch (Exception e) {
						errors [k] = e;
					}
				});
				// A thread stuck for good must not keep the process from ending.
				threads [i].IsBackground = true;
				threads [i].Start ();
			}
			go.Set ();
			for (int i = 0; i < 2; i++) {
				if (!threads [i].Join (30000)) {
					Fail ("crosswise creation, round " + round, "a creating thread never finished");
					return;
				}
				if (errors [i] != null)
					Fail ("crosswise creation, round " + round, "raised " + errors [i]);
			}
			Check ("crosswise: even first", 22, ((IntToInt) even.CreateDelegate (typeof (IntToInt))) (4));
			Check ("crosswise: odd first", 22, ((IntToInt) odd.CreateDelegate (typeof (IntToInt))) (4));
		}
	}

	static DynamicMethod CallsPointer (string name, Action<ILGenerator> emit_calli)
	{
		DynamicMethod dm = new DynamicMethod (name, typeof (int), new Type[] { typeof (IntPtr), typeof (int) });
		ILGenerator il = dm.GetILGenerator ();
		il.Emit (OpCodes.Ldarg_1);
		il.Emit (OpCodes.Ldarg_0);
		emit_calli (il);
		il.Emit (OpCodes.Ret);
		return dm;
	}

	// Indirect calls through signatures the SignatureHelper builds: native, vararg with and
	// without optional arguments, and a fixed-signature call of a vararg method.
	static void Calli ()
	{
		IntPtr abs = dlsym (IntPtr.Zero, "abs");
		DynamicMethod native = CallsPointer ("NativeAbs", delegate (ILGenerator il) {
			il.EmitCalli (OpCodes.Calli, CallingConvention.Cdecl, typeof (int), new Type[] { typeof (int) });
		});
		Check ("native calli", 17, ((CallPointer) native.CreateDelegate (typeof (CallPointer))) (abs, -17));

		IntPtr sum = typeof (EmitDynamicMethod).GetMethod ("Sum").MethodHandle.GetFunctionPointer ();
		DynamicMethod optional = new DynamicMethod ("SumOptional", typeof (int), new Type[] { typeof (IntPtr), typeof (int) });
		ILGenerator oil = optional.GetILGenerator ();
		oil.Emit (OpCodes.Ldarg_1);
		oil.Emit (OpCodes.Ldc_I4, 20);
		oil.Emit (OpCodes.Ldc_I4, 300);
		oil.Emit (OpCodes.Ldarg_0);
		oil.EmitCalli (OpCodes.Calli, CallingConventions.VarArgs, typeof (int), new Type[] { typeof (int) },
		               new Type[] { typeof (int), typeof (int) });
		oil.Emit (OpCodes.Ret);
		Check ("vararg calli with optional arguments", 324, ((CallPointer) optional.CreateDelegate (typeof (CallPointer))) (sum, 4));

		DynamicMethod fixedOnly = CallsPointer ("SumFixed", delegate (ILGenerator il) {
			il.EmitCalli (OpCodes.Calli, CallingConventions.VarArgs, typeof (int), new Type[] { typeof (int) }, null);
		});
		Check ("vararg calli without optional arguments", 5, ((CallPointer) fixedOnly.CreateDelegate (typeof (CallPointer))) (sum, 5));

		DynamicMethod noCookie = CallsPointer ("SumNoSignature", delegate (ILGenerator il) {
			il.EmitCalli (OpCodes.Calli, CallingConventions.Standard, typeof (int), new Type[] { typeof (int) }, null);
		});
		try {
			((CallPointer) noCookie.CreateDelegate (typeof (CallPointer))) (sum, 6);
			Fail ("fixed-signature calli of a vararg method", "no exception");
		} catch (InvalidProgramException) {
		} catch (Exception e) {
			Fail ("fixed-signature calli of a vararg method", "raised " + e.GetType ());
		}
	}

	[MethodImpl (MethodImplOptions.NoInlining)]
	static object ReflectedType (Type owner)
	{
		DynamicMethod dm = new DynamicMethod ("Reflected", typeof (Type), Type.EmptyTypes, owner);
		ILGenerator il = dm.GetILGenerator ();
		il.Emit (OpCodes.Call, typeof (MethodBase).GetMethod ("GetCurrentMethod"));
		il.Emit (OpCodes.Callvirt, typeof (MemberInfo).GetProperty ("ReflectedType").GetGetMethod ());
		il.Emit (OpCodes.Ret);
		return dm.Invoke (null, null);
	}

	static void FreedMethodObjects ()
	{
		// A later method gets the address of a freed one: the method object cached for the
		// freed one must not answer for it.
		Type[] owners = { typeof (Secret), typeof (EmitDynamicMethod), typeof (ForeignMethod) };
		for (int i = 0; i < 60; i++) {
			Type owner = owners [i % owners.Length];
			Check ("method object after frees, round " + i, owner, ReflectedType (owner));
			if (i % 4 == 3)
				Collect ();
		}
	}

	static void Refusals ()
	{
		// Operands that name no reference (the list is the string at 1 and the boxed class at
		// 3, four words): a metadata token, the count word, a handle-class word, the first
		// index past the list, one far past it.
		int[] bad = { 0x0A000001, 0, 2, 5, 1001 };
		foreach (int operand in bad) {
			DynamicMethod dm = new DynamicMethod ("Planted", typeof (object), Type.EmptyTypes);
			ILGenerator il = dm.GetILGenerator ();
			il.Emit (OpCodes.Ldstr, "the only reference");
			il.Emit (OpCodes.Pop);
			il.Emit (OpCodes.Ldtoken, operand);
			il.Emit (OpCodes.Box, typeof (RuntimeTypeHandle));
			il.Emit (OpCodes.Ret);
			try {
				dm.CreateDelegate (typeof (TypeFunc));
				Fail ("operand " + operand, "no exception");
			} catch (InvalidProgramException) {
			} catch (Exception e) {
				Fail ("operand " + operand, "raised " + e.GetType ());
			}
		}

		DynamicMethod foreign = new DynamicMethod ("Foreign", typeof (int), Type.EmptyTypes);
		ILGenerator fil = foreign.GetILGenerator ();
		fil.Emit (OpCodes.Call, new ForeignMethod ());
		fil.Emit (OpCodes.Ret);
		try {
			foreign.CreateDelegate (typeof (IntFunc));
			Fail ("reference of an unknown class", "no exception");
		} catch (TypeLoadException) {
		} catch (Exception e) {
			Fail ("reference of an unknown class", "raised " + e.GetType ());
		}

		// A module token registered for an object no member resolution knows.
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Planted"), AssemblyBuilderAccess.Run);
		ModuleBuilder mb = ab.DefineDynamicModule ("Planted");
		const int token = 0x0A00F001;
		typeof (ModuleBuilder).GetMethod ("RegisterToken", BindingFlags.NonPublic | BindingFlags.Instance)
			.Invoke (mb, new object[] { new Secret (1), token });
		TypeBuilder tb = mb.DefineType ("Holder", TypeAttributes.Public);
		MethodBuilder run = tb.DefineMethod ("Run", MethodAttributes.Public | MethodAttributes.Static, typeof (int), Type.EmptyTypes);
		ILGenerator ril = run.GetILGenerator ();
		ril.Emit (OpCodes.Call, token);
		ril.Emit (OpCodes.Ret);
		try {
			tb.CreateType ().GetMethod ("Run").Invoke (null, null);
			Fail ("module token of an unknown object", "no exception");
		} catch (Exception e) {
			Exception inner = e is TargetInvocationException && e.InnerException != null ? e.InnerException : e;
			if (!(inner is InvalidProgramException))
				Fail ("module token of an unknown object", "raised " + inner.GetType ());
		}
	}

	static string Hex (byte[] b)
	{
		string s = "";
		for (int i = 0; i < b.Length; i++)
			s += (i > 0 ? "-" : "") + b [i].ToString ("X2");
		return s;
	}

	static void SignatureBytes ()
	{
		// Locals without a module: element types are written, no count without types.
		SignatureHelper locals = SignatureHelper.GetLocalVarSigHelper ();
		locals.AddArgument (typeof (int));
		locals.AddArgument (typeof (string[]));
		locals.AddArgument (typeof (object).MakeByRefType ());
		locals.AddArgument (typeof (long[,]));
		Check ("local signature without a module", "07-04-08-1D-0E-10-1C-14-0A-02-00-00", Hex (locals.GetSignature ()));

		SignatureHelper classLocal = SignatureHelper.GetLocalVarSigHelper ();
		classLocal.AddArgument (typeof (Secret));
		try {
			classLocal.GetSignature ();
			Fail ("class local without a module", "no exception");
		} catch (ArgumentException) {
		}

		// A field signature of two arguments: 06 and both types, no count.
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("SigBytes"), AssemblyBuilderAccess.Run);
		ModuleBuilder mb = ab.DefineDynamicModule ("SigBytes");
		SignatureHelper field = SignatureHelper.GetFieldSigHelper (mb);
		field.AddArgument (typeof (int));
		field.AddArgument (typeof (double));
		Check ("field signature", "06-08-0D", Hex (field.GetSignature ()));

		SignatureHelper moduleLocals = SignatureHelper.GetLocalVarSigHelper (mb);
		moduleLocals.AddArgument (typeof (byte));
		Check ("local signature with a module", "07-01-05", Hex (moduleLocals.GetSignature ()));
	}

	static int Main ()
	{
		Action[] cases = { Owners, CreatedLater, Lifetime, FreedMethodObjects, Refusals, SignatureBytes, Crosswise, Calli };
		for (int i = 0; i < cases.Length; i++) {
			try {
				cases [i] ();
			} catch (Exception e) {
				Fail ("case " + i, "raised " + e);
			}
		}
		if (failures == 0)
			Console.WriteLine ("PASS");
		return failures == 0 ? 100 : 1;
	}
}
