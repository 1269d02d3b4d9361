// Ten methods and nothing else: the thread slicing fixture.
.assembly extern mscorlib {}
.assembly Ten {}
.module Ten.dll

.class public abstract auto ansi sealed beforefieldinit Ten extends [mscorlib]System.Object
{
	.method public hidebysig static int32 M0 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 0
		add
		ret
	}
	.method public hidebysig static int32 M1 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 1
		add
		ret
	}
	.method public hidebysig static int32 M2 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 2
		add
		ret
	}
	.method public hidebysig static int32 M3 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 3
		add
		ret
	}
	.method public hidebysig static int32 M4 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 4
		add
		ret
	}
	.method public hidebysig static int32 M5 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 5
		add
		ret
	}
	.method public hidebysig static int32 M6 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 6
		add
		ret
	}
	.method public hidebysig static int32 M7 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 7
		add
		ret
	}
	.method public hidebysig static int32 M8 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 8
		add
		ret
	}
	.method public hidebysig static int32 M9 (int32 x) cil managed
	{
		.maxstack 2
		ldarg.0
		ldc.i4 9
		add
		ret
	}
}
