// What C# never emits, under the eventlog profiler: a class whose parent cannot be loaded, a
// method with invalid IL and a fault clause. Returns 100.
.assembly extern mscorlib { }
.assembly extern nosuch { }
.assembly failures { }

.class public auto ansi beforefieldinit ProfIL.E extends [mscorlib]System.Exception
{
	.method public hidebysig specialname rtspecialname instance void .ctor () cil managed
	{
		ldarg.0
		call instance void [mscorlib]System.Exception::.ctor ()
		ret
	}
}

// Its parent lives in an assembly that does not exist: loading it fails.
.class public auto ansi ProfIL.Broken extends [nosuch]Gone.Base
{
	.method public static void Touch () cil managed
	{
		ret
	}
}

.class public abstract auto ansi sealed ProfIL.P extends [mscorlib]System.Object
{
	// Stack underflow: the compile fails.
	.method public static int32 Bad () cil managed noinlining
	{
		.maxstack 2
		ldc.i4.0
		add
		ret
	}

	.method public static void UseBroken () cil managed noinlining
	{
		call void ProfIL.Broken::Touch ()
		ret
	}

	.method public static void Fault () cil managed noinlining
	{
		.try {
			newobj instance void ProfIL.E::.ctor ()
			throw
		} fault {
			endfault
		}
		ret
	}

	.method public static int32 Main () cil managed
	{
		.entrypoint
		.maxstack 2
		.locals init (int32 failures)
		.try {
			call int32 ProfIL.P::Bad ()
			pop
			leave.s after_bad
		} catch [mscorlib]System.InvalidProgramException {
			pop
			ldloc.0
			ldc.i4.1
			add
			stloc.0
			leave.s after_bad
		}
	after_bad:
		.try {
			call void ProfIL.P::UseBroken ()
			leave.s after_broken
		} catch [mscorlib]System.Exception {
			pop
			ldloc.0
			ldc.i4.1
			add
			stloc.0
			leave.s after_broken
		}
	after_broken:
		.try {
			call void ProfIL.P::Fault ()
			leave.s after_fault
		} catch ProfIL.E {
			pop
			ldloc.0
			ldc.i4.1
			add
			stloc.0
			leave.s after_fault
		}
	after_fault:
		ldloc.0
		ldc.i4.3
		beq.s ok
		ldloc.0
		ret
	ok:
		ldc.i4.s 100
		ret
	}
}
