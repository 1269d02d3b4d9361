// Requests the runtime refuses: each raises a managed exception, and the module goes on working
// (the definition after it builds and runs). Returns 100 when every case passes.
using System;
using System.Reflection;
using System.Reflection.Emit;

public class EmitRefusals
{
	static int failures;
	static ModuleBuilder module, other;
	static int count;

	public static int Plain (int x) { return x; }

	static void Fail (string what, string why)
	{
		Console.WriteLine ("FAIL {0}: {1}", what, why);
		failures++;
	}

	static MethodBuilder NewMethod (ModuleBuilder mod, out TypeBuilder tb, CallingConventions cc, Type[] args)
	{
		tb = mod.DefineType ("R" + (count++), TypeAttributes.Public);
		return tb.DefineMethod ("M", MethodAttributes.Public | MethodAttributes.Static, cc, typeof (int), args);
	}

	// The module still defines and runs a method after a refusal.
	static void StillWorks (string what)
	{
		TypeBuilder tb;
		MethodBuilder mb = NewMethod (module, out tb, CallingConventions.Standard, Type.EmptyTypes);
		ILGenerator il = mb.GetILGenerator ();
		il.Emit (OpCodes.Ldc_I4, 41);
		il.Emit (OpCodes.Call, typeof (EmitRefusals).GetMethod ("Plain"));
		il.Emit (OpCodes.Ldc_I4_1);
		il.Emit (OpCodes.Add);
		il.Emit (OpCodes.Ret);
		object r = tb.CreateType ().GetMethod ("M").Invoke (null, null);
		if (!object.Equals (42, r))
			Fail (what, "the next definition gives " + r);
	}

	// The module's token entry points, called as the class library calls them, with objects its
	// own checks would stop: the runtime must refuse them itself.
	static MethodInfo getToken = typeof (ModuleBuilder).GetMethod ("getToken", BindingFlags.NonPublic | BindingFlags.Static);
	static MethodInfo getMethodToken = typeof (ModuleBuilder).GetMethod ("getMethodToken", BindingFlags.NonPublic | BindingFlags.Static);

	static void Refused<T> (string what, MethodInfo entry, params object[] args) where T : Exception
	{
		try {
			entry.Invoke (null, args);
			Fail (what, "nothing raised");
		} catch (TargetInvocationException e) {
			if (!(e.InnerException is T))
				Fail (what, "raised " + e.InnerException);
		} catch (Exception e) {
			Fail (what, "raised " + e);
		}
		StillWorks (what);
	}

	// Emitted IL with a token the module never handed out: the method does not compile.
	static void Planted (string what, OpCode op, int token, bool pushes)
	{
		TypeBuilder tb;
		MethodBuilder mb = NewMethod (module, out tb, CallingConventions.Standard, Type.EmptyTypes);
		ILGenerator il = mb.GetILGenerator ();
		il.Emit (op, token);
		if (pushes)
			il.Emit (OpCodes.Pop);
		il.Emit (OpCodes.Ldc_I4_0);
		il.Emit (OpCodes.Ret);
		MethodInfo m = tb.CreateType ().GetMethod ("M");
		try {
			m.Invoke (null, null);
			Fail (what, "the method ran");
		} catch (Exception e) {
			Exception inner = e is TargetInvocationException && e.InnerException != null ? e.InnerException : e;
			if (!(inner is InvalidProgramException))
				Fail (what, "raised " + inner.GetType ().Name + ": " + inner.Message);
		}
		StillWorks (what);
	}

	public static int Main ()
	{
		AssemblyBuilder ab = AppDomain.CurrentDomain.DefineDynamicAssembly (new AssemblyName ("Refusals"), AssemblyBuilderAccess.Run);
		module = ab.DefineDynamicModule ("Refusals");
		other = ab.DefineDynamicModule ("Other");
		MethodInfo plain = typeof (EmitRefusals).GetMethod ("Plain");
		TypeBuilder otb, vtb;
		MethodBuilder otherVararg = NewMethod (other, out otb, CallingConventions.VarArgs, Type.EmptyTypes);
		MethodBuilder ownVararg = NewMethod (module, out vtb, CallingConventions.VarArgs, Type.EmptyTypes);
		Type[] oneInt = { typeof (int) };
		if (getToken == null || getMethodToken == null) {
			Fail ("entry points", "not found");
			return 1;
		}

		// Objects the module has no token for.
		Refused<ArgumentException> ("token of a property", getToken, module, typeof (string).GetProperty ("Length"), false);
		Refused<ArgumentException> ("token of a string object", getToken, module, "text", false);
		Refused<ArgumentException> ("method token of an array method", getMethodToken, module,
			module.GetArrayMethod (typeof (int[,]), "Get", CallingConventions.HasThis, typeof (int), new Type[] { typeof (int), typeof (int) }),
			oneInt);
		// Extra arguments for a method that takes none, or none for a vararg site.
		Refused<ArgumentException> ("vararg site of a method without sentinel", getMethodToken, module, plain, oneInt);
		Refused<ArgumentException> ("vararg site without optional types", getMethodToken, module, ownVararg, null);
		// A vararg method builder of another module has no MethodDef here to hang the site on.
		Refused<ArgumentException> ("vararg site of another module's builder", getMethodToken, module, otherVararg, oneInt);
		// Only a method signature makes a stand-alone signature token.
		Refused<ArgumentException> ("token of a local signature", getToken, module, SignatureHelper.GetLocalVarSigHelper (module), true);

		Planted ("planted method token", OpCodes.Call, 0x0A00F00D, false);
		Planted ("planted string token", OpCodes.Ldstr, 0x7000F00D, true);
		Planted ("planted type token", OpCodes.Ldtoken, 0x0100F00D, true);
		return failures == 0 ? 100 : 1;
	}
}
