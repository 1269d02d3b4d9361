/* Linked into the x87 references: at start-up, sets the x87 precision control to 53 bits as the
 * runtime does for generated code, so that these references round every operation as the
 * runtime and the SSE2 references do and print the same checksum. */
__attribute__ ((constructor)) static void
x87_double_precision (void)
{
	unsigned short cw;
	__asm__ __volatile__("fnstcw %0"
	                     : "=m"(cw));
	cw = (unsigned short) ((cw & ~0x300u) | 0x200u);
	__asm__ __volatile__("fldcw %0"
	                     :
	                     : "m"(cw));
}
