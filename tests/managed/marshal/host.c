/* Runs a managed program through the driver and exports the functions its "__Internal"
 * P/Invokes bind to (the executable is linked -rdynamic -no-pie). */
typedef struct {
	int a, b, c;
} S12;
typedef struct {
	char c;
} S1;

int orva_main (int argc, char *argv []);

#ifdef ORVA_ASAN
/* The leak checker stops the process through ptrace, which the emulator does not offer. */
const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
#endif

S12
host_RetS12 (int a, int b, int c)
{
	S12 r = { a, b, c };
	return r;
}
S1
host_RetS1 (char c)
{
	S1 r = { c };
	return r;
}

int
main (int argc, char *argv [])
{
	return orva_main (argc, argv);
}
