// IL emitted at run time: each case builds one static method in its own type, runs it and checks
// the result. Prints the failures; returns 100 when every case passes.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.InteropServices;

public class EmitIL
{
	static int failures;
	static ModuleBuilder module;
	static int typeCount;

	static void Check (string what, object expected, object actual)
	{
		if (!object.Equals (expected, actual)) {
			Console.WriteLine ("FAIL {0}: expected {1}, got {2}", what, expected, actual);
			failures++;
		}
	}

	// A fresh type with one public static method; the caller writes its body.
	static MethodInfo Build (string name, Type ret, Type[] args, Action<ILGenerator> body)
	{
		TypeBuilder tb = module.DefineType ("T" + (typeCount++) + "_" + name, TypeAttributes.Public | TypeAttributes.Class);
		MethodBuilder mb = tb.DefineMethod (name, MethodAttributes.Public | MethodAttributes.Static, ret, args);
		body (mb.GetILGenerator ());
		return tb.CreateType ().GetMethod (name);
	}

	static object Run (MethodInfo m, params object[] args)
	{
		return m.Invoke (null, args);
	}

	public static int Twice (int x) { return 2 * x; }

	public static int SumArgs (int first, __arglist)
	{
		ArgIterator it = new ArgIterator (__arglist);
		int sum = first;
		while (it.GetRemainingCount () > 0)
			sum += __refvalue (it.GetNextArg (), int);
		return sum;
	}

	// Each extra argument boxed through its typed reference, joined with its type's name.
	public static string Describe (__arglist)
	{
		ArgIterator it = new ArgIterator (__arglist);
		string res = "";
		while (it.GetRemainingCount () > 0) {
			TypedReference r = it.GetNextArg ();
			object o = TypedReference.ToObject (r);
			res += (o == null ? "null" : o.ToString ()) + ":" + __reftype (r).Name + ";";
		}
		return res;
	}

	[UnmanagedFunctionPointer (CallingConvention.Cdecl)]
	public delegate int Adder (int a, int b);
	static int Add (int a, int b) { return a + b; }
	static Adder keepAlive = Add;

	public delegate int IntFunc (int x);

	static void Locals ()
	{
		// Locals of several types, including a value type with a field written through its address.
		MethodInfo m = Build ("Locals", typeof (long), new Type[] { typeof (int) }, il => {
			LocalBuilder l = il.DeclareLocal (typeof (long));
			LocalBuilder s = il.DeclareLocal (typeof (string));
			LocalBuilder d = il.DeclareLocal (typeof (DateTime));
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Conv_I8);
			il.Emit (OpCodes.Ldc_I8, 1L << 40);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Stloc, l);
			il.Emit (OpCodes.Ldstr, "abc");
			il.Emit (OpCodes.Stloc, s);
			il.Emit (OpCodes.Ldloca, d);
			il.Emit (OpCodes.Initobj, typeof (DateTime));
			il.Emit (OpCodes.Ldloc, l);
			il.Emit (OpCodes.Ldloc, s);
			il.Emit (OpCodes.Callvirt, typeof (string).GetProperty ("Length").GetGetMethod ());
			il.Emit (OpCodes.Conv_I8);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Ret);
		});
		Check ("locals", (1L << 40) + 5 + 3, Run (m, 5));
	}

	static void Exceptions ()
	{
		// try { try { throw } catch (filtered) { r += 1 } finally { r += 10 } } fault { never }
		// then try { throw } catch (InvalidOperationException) { r += 100 }; returns r.
		MethodInfo m = Build ("Exceptions", typeof (int), Type.EmptyTypes, il => {
			LocalBuilder r = il.DeclareLocal (typeof (int));
			il.BeginExceptionBlock ();
			il.BeginExceptionBlock ();
			il.BeginExceptionBlock ();
			il.Emit (OpCodes.Ldstr, "x");
			il.Emit (OpCodes.Newobj, typeof (ArgumentException).GetConstructor (new Type[] { typeof (string) }));
			il.Emit (OpCodes.Throw);
			il.BeginExceptFilterBlock ();
			il.Emit (OpCodes.Isinst, typeof (ArgumentException));
			il.Emit (OpCodes.Ldnull);
			il.Emit (OpCodes.Cgt_Un);
			il.BeginCatchBlock (null);
			il.Emit (OpCodes.Pop);
			il.Emit (OpCodes.Ldloc, r);
			il.Emit (OpCodes.Ldc_I4_1);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Stloc, r);
			il.BeginFinallyBlock ();
			il.Emit (OpCodes.Ldloc, r);
			il.Emit (OpCodes.Ldc_I4, 10);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Stloc, r);
			il.EndExceptionBlock ();
			il.BeginFaultBlock ();
			il.Emit (OpCodes.Ldc_I4, 1000);
			il.Emit (OpCodes.Stloc, r);
			il.EndExceptionBlock ();
			il.Emit (OpCodes.Newobj, typeof (InvalidOperationException).GetConstructor (Type.EmptyTypes));
			il.Emit (OpCodes.Throw);
			il.BeginCatchBlock (typeof (InvalidOperationException));
			il.Emit (OpCodes.Pop);
			il.Emit (OpCodes.Ldloc, r);
			il.Emit (OpCodes.Ldc_I4, 100);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Stloc, r);
			il.EndExceptionBlock ();
			il.Emit (OpCodes.Ldloc, r);
			il.Emit (OpCodes.Ret);
		});
		Check ("nested try/filter/finally/fault/catch", 111, Run (m));
	}

	static void LabelsAndSwitch ()
	{
		// switch (x) { 0: 10, 1: 20, 2: 30, default: -1 }, then a backward loop adding x times.
		MethodInfo m = Build ("Switch", typeof (int), new Type[] { typeof (int) }, il => {
			Label[] cases = { il.DefineLabel (), il.DefineLabel (), il.DefineLabel () };
			Label def = il.DefineLabel (), join = il.DefineLabel (), loop = il.DefineLabel (), done = il.DefineLabel ();
			LocalBuilder r = il.DeclareLocal (typeof (int));
			LocalBuilder i = il.DeclareLocal (typeof (int));
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Switch, cases);
			il.Emit (OpCodes.Br, def);
			for (int k = 0; k < 3; k++) {
				il.MarkLabel (cases [k]);
				il.Emit (OpCodes.Ldc_I4, 10 * (k + 1));
				il.Emit (OpCodes.Stloc, r);
				il.Emit (OpCodes.Br, join);
			}
			il.MarkLabel (def);
			il.Emit (OpCodes.Ldc_I4_M1);
			il.Emit (OpCodes.Stloc, r);
			il.MarkLabel (join);
			il.MarkLabel (loop);
			il.Emit (OpCodes.Ldloc, i);
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Bge, done);
			il.Emit (OpCodes.Ldloc, r);
			il.Emit (OpCodes.Ldc_I4, 1000);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Stloc, r);
			il.Emit (OpCodes.Ldloc, i);
			il.Emit (OpCodes.Ldc_I4_1);
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Stloc, i);
			il.Emit (OpCodes.Br, loop);
			il.MarkLabel (done);
			il.Emit (OpCodes.Ldloc, r);
			il.Emit (OpCodes.Ret);
		});
		int[][] table = { new int[] { 0, 10 }, new int[] { 1, 1020 }, new int[] { 2, 2030 }, new int[] { 3, 2999 } };
		foreach (int[] row in table)
			Check ("switch " + row [0], row [1], Run (m, row [0]));
	}

	static void GenericInstanceCall ()
	{
		// new List<int> (), Add (x) twice, return Count + list[1].
		MethodInfo m = Build ("ListAdd", typeof (int), new Type[] { typeof (int) }, il => {
			Type lt = typeof (List<int>);
			LocalBuilder l = il.DeclareLocal (lt);
			il.Emit (OpCodes.Newobj, lt.GetConstructor (Type.EmptyTypes));
			il.Emit (OpCodes.Stloc, l);
			for (int k = 0; k < 2; k++) {
				il.Emit (OpCodes.Ldloc, l);
				il.Emit (OpCodes.Ldarg_0);
				il.Emit (OpCodes.Ldc_I4, k);
				il.Emit (OpCodes.Add);
				il.Emit (OpCodes.Callvirt, lt.GetMethod ("Add"));
			}
			il.Emit (OpCodes.Ldloc, l);
			il.Emit (OpCodes.Callvirt, lt.GetProperty ("Count").GetGetMethod ());
			il.Emit (OpCodes.Ldloc, l);
			il.Emit (OpCodes.Ldc_I4_1);
			il.Emit (OpCodes.Callvirt, lt.GetProperty ("Item").GetGetMethod ());
			il.Emit (OpCodes.Add);
			il.Emit (OpCodes.Ret);
		});
		Check ("List<int>.Add", 2 + 8, Run (m, 7));
	}

	static void VarargCall ()
	{
		MethodInfo m = Build ("Vararg", typeof (int), Type.EmptyTypes, il => {
			il.Emit (OpCodes.Ldc_I4_1);
			il.Emit (OpCodes.Ldc_I4, 20);
			il.Emit (OpCodes.Ldc_I4, 300);
			il.EmitCall (OpCodes.Call, typeof (EmitIL).GetMethod ("SumArgs"), new Type[] { typeof (int), typeof (int) });
			il.Emit (OpCodes.Ret);
		});
		Check ("vararg call", 321, Run (m));

		// The extra arguments read back as objects: value types boxed, references as they are.
		MethodInfo d = Build ("VarargObjects", typeof (string), Type.EmptyTypes, il => {
			il.Emit (OpCodes.Ldc_I4, 7);
			il.Emit (OpCodes.Ldstr, "s");
			il.Emit (OpCodes.Ldc_R8, 2.5);
			il.Emit (OpCodes.Ldnull);
			il.Emit (OpCodes.Ldc_I8, 1L << 40);
			il.EmitCall (OpCodes.Call, typeof (EmitIL).GetMethod ("Describe"),
				new Type[] { typeof (int), typeof (string), typeof (double), typeof (object), typeof (long) });
			il.Emit (OpCodes.Ret);
		});
		Check ("vararg typed references", "7:Int32;s:String;2.5:Double;null:Object;1099511627776:Int64;", Run (d));
	}

	static void Calli ()
	{
		// Managed: ldftn Twice; calli int32 (int32).
		MethodInfo managed = Build ("ManagedCalli", typeof (int), new Type[] { typeof (int) }, il => {
			SignatureHelper sig = SignatureHelper.GetMethodSigHelper (module, CallingConventions.Standard, typeof (int));
			sig.AddArgument (typeof (int));
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Ldftn, typeof (EmitIL).GetMethod ("Twice"));
			il.Emit (OpCodes.Calli, sig);
			il.Emit (OpCodes.Ret);
		});
		Check ("managed calli", 42, Run (managed, 21));

		// Unmanaged cdecl through a native pointer to a delegate.
		MethodInfo native = Build ("NativeCalli", typeof (int), new Type[] { typeof (IntPtr), typeof (int) }, il => {
			SignatureHelper sig = SignatureHelper.GetMethodSigHelper (module, CallingConvention.Cdecl, typeof (int));
			sig.AddArgument (typeof (int));
			sig.AddArgument (typeof (int));
			il.Emit (OpCodes.Ldarg_1);
			il.Emit (OpCodes.Ldc_I4, 1000);
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Calli, sig);
			il.Emit (OpCodes.Ret);
		});
		IntPtr fp = Marshal.GetFunctionPointerForDelegate (keepAlive);
		Check ("unmanaged calli", 1005, Run (native, fp, 5));
	}

	static void Strings ()
	{
		// Two ldstr of equal texts give one interned object, the literal of a C# program's too.
		MethodInfo m = Build ("Strings", typeof (object[]), Type.EmptyTypes, il => {
			il.Emit (OpCodes.Ldc_I4_2);
			il.Emit (OpCodes.Newarr, typeof (object));
			for (int k = 0; k < 2; k++) {
				il.Emit (OpCodes.Dup);
				il.Emit (OpCodes.Ldc_I4, k);
				il.Emit (OpCodes.Ldstr, "emitted text");
				il.Emit (OpCodes.Stelem_Ref);
			}
			il.Emit (OpCodes.Ret);
		});
		object[] pair = (object[]) Run (m);
		Check ("ldstr text", "emitted text", pair [0]);
		Check ("ldstr one object", true, object.ReferenceEquals (pair [0], pair [1]));
		Check ("ldstr interned", true, object.ReferenceEquals (pair [0], string.Intern ("emitted text")));
	}

	static void Tokens ()
	{
		// ldtoken of a type, a method and a field, turned back into reflection objects.
		FieldInfo field = typeof (EmitIL).GetField ("failures", BindingFlags.NonPublic | BindingFlags.Static);
		MethodInfo twice = typeof (EmitIL).GetMethod ("Twice");
		MethodInfo m = Build ("Ldtoken", typeof (object[]), Type.EmptyTypes, il => {
			il.Emit (OpCodes.Ldc_I4_3);
			il.Emit (OpCodes.Newarr, typeof (object));
			il.Emit (OpCodes.Dup);
			il.Emit (OpCodes.Ldc_I4_0);
			il.Emit (OpCodes.Ldtoken, typeof (Dictionary<string, int>));
			il.Emit (OpCodes.Call, typeof (Type).GetMethod ("GetTypeFromHandle"));
			il.Emit (OpCodes.Stelem_Ref);
			il.Emit (OpCodes.Dup);
			il.Emit (OpCodes.Ldc_I4_1);
			il.Emit (OpCodes.Ldtoken, twice);
			il.Emit (OpCodes.Call, typeof (MethodBase).GetMethod ("GetMethodFromHandle", new Type[] { typeof (RuntimeMethodHandle) }));
			il.Emit (OpCodes.Stelem_Ref);
			il.Emit (OpCodes.Dup);
			il.Emit (OpCodes.Ldc_I4_2);
			il.Emit (OpCodes.Ldtoken, field);
			il.Emit (OpCodes.Call, typeof (FieldInfo).GetMethod ("GetFieldFromHandle", new Type[] { typeof (RuntimeFieldHandle) }));
			il.Emit (OpCodes.Stelem_Ref);
			il.Emit (OpCodes.Ret);
		});
		object[] r = (object[]) Run (m);
		Check ("ldtoken type", typeof (Dictionary<string, int>), r [0]);
		Check ("ldtoken method", twice, r [1]);
		Check ("ldtoken field", field, r [2]);
	}

	static void ArrayMethodOfBuilder ()
	{
		// Point[,] of a value type under construction: Set and Get through GetArrayMethod.
		TypeBuilder pt = module.DefineType ("Point" + (typeCount++), TypeAttributes.Public | TypeAttributes.Sealed,
			typeof (ValueType));
		FieldBuilder px = pt.DefineField ("X", typeof (int), FieldAttributes.Public);
		pt.CreateType ();
		Type arr = pt.MakeArrayType (2);
		TypeBuilder tb = module.DefineType ("ArrayUser" + (typeCount++), TypeAttributes.Public);
		MethodBuilder mb = tb.DefineMethod ("Go", MethodAttributes.Public | MethodAttributes.Static, typeof (int), Type.EmptyTypes);
		MethodInfo get = module.GetArrayMethod (arr, "Get", CallingConventions.HasThis, pt, new Type[] { typeof (int), typeof (int) });
		MethodInfo set = module.GetArrayMethod (arr, "Set", CallingConventions.HasThis, null, new Type[] { typeof (int), typeof (int), pt });
		ILGenerator il = mb.GetILGenerator ();
		LocalBuilder a = il.DeclareLocal (arr);
		LocalBuilder p = il.DeclareLocal (pt);
		il.Emit (OpCodes.Ldc_I4_2);
		il.Emit (OpCodes.Ldc_I4_3);
		il.Emit (OpCodes.Newobj, module.GetArrayMethod (arr, ".ctor", CallingConventions.HasThis, null, new Type[] { typeof (int), typeof (int) }));
		il.Emit (OpCodes.Stloc, a);
		il.Emit (OpCodes.Ldloca, p);
		il.Emit (OpCodes.Ldc_I4, 77);
		il.Emit (OpCodes.Stfld, px);
		il.Emit (OpCodes.Ldloc, a);
		il.Emit (OpCodes.Ldc_I4_1);
		il.Emit (OpCodes.Ldc_I4_2);
		il.Emit (OpCodes.Ldloc, p);
		il.Emit (OpCodes.Call, set);
		il.Emit (OpCodes.Ldloc, a);
		il.Emit (OpCodes.Ldc_I4_1);
		il.Emit (OpCodes.Ldc_I4_2);
		il.Emit (OpCodes.Call, get);
		il.Emit (OpCodes.Stloc, p);
		il.Emit (OpCodes.Ldloca, p);
		il.Emit (OpCodes.Ldfld, px);
		il.Emit (OpCodes.Ret);
		Check ("array method of a builder type", 77, tb.CreateType ().GetMethod ("Go").Invoke (null, null));
	}

	// Arrays of a value type whose class existed before CreateType laid it out: the elements take
	// its real size, and the reference field in them is seen by the collector.
	static void ArraysMadeBeforeCreation ()
	{
		TypeBuilder pt = module.DefineType ("Early" + (typeCount++), TypeAttributes.Public | TypeAttributes.Sealed,
			typeof (ValueType));
		FieldBuilder px = pt.DefineField ("X", typeof (int), FieldAttributes.Public);
		FieldBuilder ps = pt.DefineField ("S", typeof (string), FieldAttributes.Public);
		Type vec = pt.MakeArrayType ();
		Type rect = pt.MakeArrayType (2);
		TypeBuilder tb = module.DefineType ("EarlyUser" + (typeCount++), TypeAttributes.Public);
		tb.DefineField ("Keep", vec, FieldAttributes.Public | FieldAttributes.Static);
		tb.DefineField ("KeepRect", rect, FieldAttributes.Public | FieldAttributes.Static);
		MethodBuilder mb = tb.DefineMethod ("Go", MethodAttributes.Public | MethodAttributes.Static, typeof (string), Type.EmptyTypes);
		MethodInfo address = module.GetArrayMethod (rect, "Address", CallingConventions.HasThis, pt.MakeByRefType (),
			new Type[] { typeof (int), typeof (int) });
		ILGenerator il = mb.GetILGenerator ();
		LocalBuilder a = il.DeclareLocal (vec);
		LocalBuilder r = il.DeclareLocal (rect);
		il.Emit (OpCodes.Ldc_I4, 1000);
		il.Emit (OpCodes.Newarr, pt);
		il.Emit (OpCodes.Stloc, a);
		il.Emit (OpCodes.Ldc_I4, 30);
		il.Emit (OpCodes.Ldc_I4, 40);
		il.Emit (OpCodes.Newobj, module.GetArrayMethod (rect, ".ctor", CallingConventions.HasThis, null, new Type[] { typeof (int), typeof (int) }));
		il.Emit (OpCodes.Stloc, r);
		// a[999] = { 7, new string('v', 3) }; r[29, 39].X = 5
		il.Emit (OpCodes.Ldloc, a);
		il.Emit (OpCodes.Ldc_I4, 999);
		il.Emit (OpCodes.Ldelema, pt);
		il.Emit (OpCodes.Dup);
		il.Emit (OpCodes.Ldc_I4_7);
		il.Emit (OpCodes.Stfld, px);
		il.Emit (OpCodes.Ldc_I4, 'v');
		il.Emit (OpCodes.Ldc_I4_3);
		il.Emit (OpCodes.Newobj, typeof (string).GetConstructor (new Type[] { typeof (char), typeof (int) }));
		il.Emit (OpCodes.Stfld, ps);
		il.Emit (OpCodes.Ldloc, r);
		il.Emit (OpCodes.Ldc_I4, 29);
		il.Emit (OpCodes.Ldc_I4, 39);
		il.Emit (OpCodes.Call, address);
		il.Emit (OpCodes.Ldc_I4_5);
		il.Emit (OpCodes.Stfld, px);
		il.Emit (OpCodes.Call, typeof (GC).GetMethod ("Collect", Type.EmptyTypes));
		// a[999].S + a[999].X + r[29, 39].X + a.Length + r.Length
		il.Emit (OpCodes.Ldloc, a);
		il.Emit (OpCodes.Ldc_I4, 999);
		il.Emit (OpCodes.Ldelema, pt);
		il.Emit (OpCodes.Ldfld, ps);
		il.Emit (OpCodes.Ldloc, a);
		il.Emit (OpCodes.Ldc_I4, 999);
		il.Emit (OpCodes.Ldelema, pt);
		il.Emit (OpCodes.Ldfld, px);
		il.Emit (OpCodes.Ldloc, r);
		il.Emit (OpCodes.Ldc_I4, 29);
		il.Emit (OpCodes.Ldc_I4, 39);
		il.Emit (OpCodes.Call, address);
		il.Emit (OpCodes.Ldfld, px);
		il.Emit (OpCodes.Add);
		il.Emit (OpCodes.Ldloc, a);
		il.Emit (OpCodes.Ldlen);
		il.Emit (OpCodes.Conv_I4);
		il.Emit (OpCodes.Add);
		il.Emit (OpCodes.Ldloc, r);
		il.Emit (OpCodes.Callvirt, typeof (Array).GetMethod ("get_Length"));
		il.Emit (OpCodes.Add);
		il.Emit (OpCodes.Box, typeof (int));
		il.Emit (OpCodes.Call, typeof (string).GetMethod ("Concat", new Type[] { typeof (object), typeof (object) }));
		il.Emit (OpCodes.Ret);
		Type user = tb.CreateType ();
		pt.CreateType ();
		Check ("arrays made before creation", "vvv2212", user.GetMethod ("Go").Invoke (null, null));
	}

	static void Delegates ()
	{
		MethodInfo m = Build ("Triple", typeof (int), new Type[] { typeof (int) }, il => {
			il.Emit (OpCodes.Ldarg_0);
			il.Emit (OpCodes.Ldc_I4_3);
			il.Emit (OpCodes.Mul);
			il.Emit (OpCodes.Ret);
		});
		IntFunc f = (IntFunc) Delegate.CreateDelegate (typeof (IntFunc), m, true);
		Check ("delegate to a created method", 27, f (9));
		// A created method that makes a delegate of another created method with ldftn.
		MethodInfo maker = Build ("MakeDelegate", typeof (IntFunc), Type.EmptyTypes, il => {
			il.Emit (OpCodes.Ldnull);
			il.Emit (OpCodes.Ldftn, m);
			il.Emit (OpCodes.Newobj, typeof (IntFunc).GetConstructor (new Type[] { typeof (object), typeof (IntPtr) }));
			il.Emit (OpCodes.Ret);
		});
		Check ("ldftn delegate", 12, ((IntFunc) Run (maker)) (4));
	}

	public static int Main ()
	{
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("EmitIL.Dyn"),
			AssemblyBuilderAccess.Run);
		module = ab.DefineDynamicModule ("EmitIL.Dyn");
		Action[] cases = { Locals, Exceptions, LabelsAndSwitch, GenericInstanceCall, VarargCall, Calli, Strings,
			Tokens, ArrayMethodOfBuilder, Delegates, ArraysMadeBeforeCreation };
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
