// Every body is invalid: the image is still complete, with no method code.
.assembly extern mscorlib {}
.assembly AllInvalid {}
.module AllInvalid.dll

.class public auto ansi beforefieldinit Broken extends [mscorlib]System.Object
{
	.method public hidebysig static int32 Underflow () cil managed
	{
		.maxstack 2
		add
		ret
	}
	.method public hidebysig static int32 BadBranch () cil managed
	{
		.maxstack 2
		ldc.i4.0
		br.s 40
		ret
	}
}
