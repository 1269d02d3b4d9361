/* The native side of the marshalling programs: each function checks what it receives and that
 * its first stack argument lies 16-byte aligned, as the i386 calling convention requires at a
 * call. */
#include <errno.h>
#include <stdint.h>

static int misaligned;

/* The first stack argument sits just above the saved frame pointer and the return address. The
 * parameter's own address will not do: a char or short parameter is copied to a local first. */
#define ALIGNED(first) \
	do { \
		(void) (first); \
		if (((uintptr_t) __builtin_frame_address (0) + 8) & 15) misaligned++; \
	} while (0)
#define STDCALL __attribute__ ((stdcall))

int
mt_misaligned (void)
{
	return misaligned;
}

int8_t
I1 (int8_t a)
{
	ALIGNED (a);
	return (int8_t) (a - 1);
}
uint8_t
U1 (uint8_t a)
{
	ALIGNED (a);
	return (uint8_t) (a + 1);
}
int16_t
I2 (int16_t a)
{
	ALIGNED (a);
	return (int16_t) (a - 1);
}
uint16_t
U2 (uint16_t a)
{
	ALIGNED (a);
	return (uint16_t) (a + 1);
}
int32_t
I4 (int32_t a)
{
	ALIGNED (a);
	return a - 1;
}
uint32_t
U4 (uint32_t a)
{
	ALIGNED (a);
	return a + 1;
}
int64_t
I8 (int64_t a)
{
	ALIGNED (a);
	return a - 1;
}
uint64_t
U8 (uint64_t a)
{
	ALIGNED (a);
	return a + 1;
}
float
R4 (float a)
{
	ALIGNED (a);
	return a * 2.0f;
}
double
R8 (double a)
{
	ALIGNED (a);
	return a * 2.0;
}
void *
Ptr (void *a)
{
	ALIGNED (a);
	return (char *) a + 1;
}
uint16_t
Chr (uint16_t a)
{
	ALIGNED (a);
	return (uint16_t) (a + 1);
}
int32_t
Bool (int32_t a)
{
	ALIGNED (a);
	return !a;
}
int32_t
VBool (int16_t *a)
{
	ALIGNED (a);
	int r = *a;
	*a = (int16_t) (*a ? 0 : -1);
	return r;
}
int32_t
Enum (int32_t a)
{
	ALIGNED (a);
	return a + 1;
}
int32_t STDCALL
StdAdd (int32_t a, int32_t b)
{
	ALIGNED (a);
	return a + b;
}
int32_t
SetErrno (int32_t e)
{
	ALIGNED (e);
	errno = e;
	return -1;
}
int32_t
TakesString (const char *s)
{
	return s ? 1 : 0;
}

typedef struct {
	int32_t x, y;
} Point;
Point
RetPoint (Point p)
{
	Point r = { p.y, p.x };
	return r;
}

/* Several arguments: each position checked against its expected value. */
int32_t
Many (int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g)
{
	ALIGNED (a);
	return a == 1 && b == 2 && c == 3 && d == 4 && e == 5 && f == 6 && g == 7;
}

/* Structure results of each size, from the library. */
typedef struct {
	char c;
} S1;
typedef struct {
	short s;
} S2;
typedef struct {
	int i;
} S4;
typedef struct {
	float f;
} SF;
typedef struct {
	double d;
} SD;
typedef struct {
	int a, b;
} S8;
typedef struct {
	int a, b, c;
} S12;
S1
RetS1 (char c)
{
	S1 r = { c };
	return r;
}
S2
RetS2 (short s)
{
	S2 r = { s };
	return r;
}
S4
RetS4 (int i)
{
	S4 r = { i };
	return r;
}
SF
RetSF (float f)
{
	SF r = { f };
	return r;
}
SD
RetSD (double d)
{
	SD r = { d };
	return r;
}
S8
RetS8 (int a, int b)
{
	S8 r = { a, b };
	return r;
}
S12
RetS12 (int a, int b, int c)
{
	S12 r = { a, b, c };
	return r;
}
S12 STDCALL
RetS12Std (int a, int b, int c)
{
	S12 r = { a, b, c };
	return r;
}

int
add (int a, int b)
{
	return a + b;
}
