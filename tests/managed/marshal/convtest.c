/* The native side of the conversion programs: strings (UTF-8 and 16-bit UTF-16), builders,
 * arrays, structures and classes. Buffers handed back to managed code come from malloc; buffers
 * received are released with free. */
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

/* Counts 16-bit units up to the zero, so a surrogate pair counts as two. The scan reads s at once
   and has no bound: callers must pass non-null, terminated text. */
static size_t
u16len (const char16_t *s)
{
	size_t n = 0;
	while (s [n]) n++;
	return n;
}

static char16_t *
u16dup (const char16_t *s)
{
	size_t n = u16len (s);
	/* Room for n units and the terminator at two bytes each: five letters take 12 bytes. */
	char16_t *r = malloc ((n + 1) * 2);
	memcpy (r, s, (n + 1) * 2);
	return r;
}

/* bytes in use on the C heap, for the leak checks of the managed side */
int32_t
cv_heap_used (void)
{
	/* The total is narrowed to 32 bits, so compare two readings instead of relying on one absolute
	   value. */
	struct mallinfo2 mi = mallinfo2 ();
	return (int32_t) mi.uordblks;
}

/* ---- strings ---- */
int32_t
cv_utf8_exact (const char *s)
{
	static const unsigned char want [] = { 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0 };
	/* The 10 bytes compared include the terminator, so text that carries on after the ninth byte
	   fails too. */
	return s && memcmp (s, want, sizeof want) == 0;
}
int32_t
cv_strlen (const char *s)
{
	return s ? (int32_t) strlen (s) : -1;
}
int32_t
cv_wcheck (const char16_t *s)
{
	return s && u16len (s) == 3 && s [0] == u'h' && s [1] == 0x00E9 && s [2] == 0x20AC;
}
const char16_t *
cv_wpass (const char16_t *s)
{
	/* Hands back the pointer it received and allocates nothing: the result lives only as long as
	   the argument's buffer. */
	return s;
}
int32_t
cv_bstr_len (const char16_t *b)
{
	/* A BSTR keeps its length in the four bytes before the text, in bytes and without the
	   terminator: "hi" gives 4. Zeros inside the text are counted too. */
	return b ? (int32_t) ((const uint32_t *) b) [-1] : -1;
}
char *
cv_ret_string (int32_t n)
{
	char *r = malloc (32);
	snprintf (r, 32, "n=%d", n);
	return r;
}
char16_t *
cv_ret_wstring (void)
{
	return u16dup (u"wide\u00e9");
}
char *
cv_ret_null (void)
{
	return NULL;
}
void
cv_out_string (char **out)
{
	*out = strdup ("out-text");
}
void
cv_ref_string (char **io)
{
	size_t n = strlen (*io);
	/* One byte for the '!' and one for the terminator: "ab" needs 4. The old block is the source
	   of the copy, so it is freed only afterwards; it must be non-null and come from malloc. */
	char *r = malloc (n + 2);
	memcpy (r, *io, n);
	r [n] = '!';
	r [n + 1] = 0;
	free (*io);
	*io = r;
}
void
cv_ref_wstring (char16_t **io)
{
	char16_t *old = *io;
	size_t n = u16len (old);
	char16_t *r = malloc ((n + 2) * 2);
	memcpy (r, old, n * 2);
	r [n] = u'?';
	r [n + 1] = 0;
	free (old);
	*io = r;
}
void
cv_ref_null (char **io)
{
	*io = NULL;
}
void
cv_vbbyref (char *s)
{
	/* Empty text is left alone, since its first byte is the terminator. */
	if (s && s [0]) s [0] = 'X';
}

/* ---- builders ---- */
void
cv_sb_write (char *buf, int32_t n)
{
	/* The buffer must hold n + 1 bytes, as the terminator goes to index n. Letters wrap after 'z'. */
	for (int i = 0; i < n; i++) buf [i] = (char) ('a' + i % 26);
	buf [n] = 0;
}
int32_t
cv_sb_len (const char *buf)
{
	return (int32_t) strlen (buf);
}
void
cv_sb_wwrite (char16_t *buf, int32_t n)
{
	for (int i = 0; i < n; i++) buf [i] = (char16_t) (u'A' + i);
	buf [n] = 0;
}

/* ---- arrays ---- */
void
cv_int_inc (int32_t *a, int32_t n)
{
	for (int i = 0; i < n; i++) a [i]++;
}
int32_t
cv_strarr (char **a, int32_t n)
{
	/* The array needs n + 1 slots, the last one null. A null among the first n counts as 100, so {
	   "ab", NULL } with n = 2 gives 102. */
	if (a [n])
		return -1;
	int32_t sum = 0;
	for (int i = 0; i < n; i++)
		sum += a [i] ? (int32_t) strlen (a [i]) : 100;
	return sum;
}
void
cv_wchar_inc (char16_t *a, int32_t n)
{
	for (int i = 0; i < n; i++) a [i]++;
}
typedef struct {
	int32_t id;
	char *name;
} Item;
void
cv_items (Item *it, int32_t n)
{
	for (int i = 0; i < n; i++) {
		it [i].id *= 2;
		/* The name must be null or a malloc block; its replacement is one the receiver has to
		   free. */
		free (it [i].name);
		it [i].name = strdup ("new");
	}
}

/* ---- structures ---- */
typedef struct {
	int32_t a;
	char *s;
} Inner;
typedef struct {
	int32_t flag;
	char *name;
	Inner inner;
	char tstr [8];
	int32_t nums [4];
} Big;

/* Gives each field its own decimal weight, so a wrong sum hints at the field that went wrong. Flag
   1, name "ab", inner 5 and "x", tstr "abc" and nums 1 to 4 give 1000 + 20 + 5 + 100 + 30000 + 10
   = 31135. */
static int32_t
big_sum (const Big *b)
{
	int32_t sum = b->flag * 1000 + b->inner.a;
	sum += b->name ? (int32_t) strlen (b->name) * 10 : 0;
	sum += b->inner.s ? (int32_t) strlen (b->inner.s) * 100 : 0;
	/* Bounded by the field's size, because a full tstr may have no terminator. */
	sum += (int32_t) strnlen (b->tstr, 8) * 10000;
	for (int i = 0; i < 4; i++)
		sum += b->nums [i];
	return sum;
}
int32_t
cv_big_in (Big b)
{
	return big_sum (&b);
}
int32_t
cv_big_size (void)
{
	return (int32_t) sizeof (Big);
}
void
cv_big_ref (Big *b)
{
	b->flag = !b->flag;
	/* Both old strings are released before being replaced, so they must be null or malloc blocks. */
	free (b->name);
	b->name = strdup ("changed");
	b->inner.a++;
	free (b->inner.s);
	b->inner.s = strdup ("in2");
	strcpy (b->tstr, "xyz");
	for (int i = 0; i < 4; i++)
		b->nums [i] *= 2;
}
Big
cv_big_ret (int32_t k)
{
	Big r;
	memset (&r, 0, sizeof r);
	r.flag = 1;
	r.name = strdup ("ret");
	r.inner.a = k;
	r.inner.s = strdup ("inner");
	/* Seven letters and the terminator fill tstr exactly. */
	strcpy (r.tstr, "abcdefg");
	for (int i = 0; i < 4; i++)
		r.nums [i] = k + i;
	return r;
}
typedef struct {
	int32_t v;
	char *s;
} Cls;
void
cv_cls_replace (Cls **p)
{
	/* The old object is only read, neither changed nor freed; the new block and its string are
	   separate allocations. */
	Cls *n = malloc (sizeof *n);
	n->v = (*p)->v + 1;
	n->s = strdup ("replaced");
	*p = n;
}
void
cv_cls_out (Cls *p)
{
	p->v = 77;
	p->s = strdup ("filled");
}

/* ---- layouts: sizeof and offsetof of the C mirrors ---- */
#pragma pack(push, 1)
typedef struct {
	uint8_t b;
	int32_t i;
} P1;
#pragma pack(pop)
#pragma pack(push, 2)
/* Packing 2 puts i at 2 and s at 6, for a size of 8. */
typedef struct {
	uint8_t b;
	int32_t i;
	int16_t s;
} P2;
#pragma pack(pop)
typedef struct {
	int64_t l;
	uint8_t b;
} LB;
typedef struct {
	int32_t b4;
	int16_t vb;
	int8_t b1;
} Bools;
typedef struct {
	uint8_t b;
	char16_t w [5];
} WStr;
typedef struct {
	int32_t a;
	LB nested;
	char t [3];
} Nest;
#pragma pack(push, 8)
/* Packing 8 only caps alignment: where the ABI aligns double to 4 in structures, as on 32-bit x86
   Linux, d still sits at 4. */
typedef struct {
	uint8_t b;
	double d;
} P8;
#pragma pack(pop)
typedef struct {
	int32_t a;
	int32_t pad;
	int32_t b;
	int32_t pad2;
} Ex;
/* A negative field asks for the size, 0 for the first offset, and 2 for the third member where one
   is handled; other values give the second. For Ex that is b, at 8, past the padding member. An
   unknown type gives -1. */
int32_t
cv_layout (int32_t which, int32_t field)
{
	switch (which) {
	case 0: return field < 0 ? (int32_t) sizeof (P1) : (int32_t) (field ? __builtin_offsetof(P1, i) : 0);
	case 1: return field < 0 ? (int32_t) sizeof (P2) : (int32_t) (field == 2 ? __builtin_offsetof(P2, s) : field ? __builtin_offsetof(P2, i) :
		                                                                                                       0);
	case 2: return field < 0 ? (int32_t) sizeof (LB) : (int32_t) (field ? __builtin_offsetof(LB, b) : 0);
	case 3: return field < 0 ? (int32_t) sizeof (Bools) : (int32_t) (field == 2 ? __builtin_offsetof(Bools, b1) : field ? __builtin_offsetof(Bools, vb) :
		                                                                                                              0);
	case 4: return field < 0 ? (int32_t) sizeof (WStr) : (int32_t) (field ? __builtin_offsetof(WStr, w) : 0);
	case 5: return field < 0 ? (int32_t) sizeof (Nest) : (int32_t) (field == 2 ? __builtin_offsetof(Nest, t) : field ? __builtin_offsetof(Nest, nested) :
		                                                                                                           0);
	case 6: return field < 0 ? (int32_t) sizeof (P8) : (int32_t) (field ? __builtin_offsetof(P8, d) : 0);
	case 7: return field < 0 ? (int32_t) sizeof (Ex) : (int32_t) (field ? __builtin_offsetof(Ex, b) : 0);
	}
	return -1;
}
int32_t
cv_p8 (P8 p)
{
	return p.b == 7 && p.d == 2.5;
}
int32_t
cv_bools (Bools b)
{
	/* A 16-bit true is -1 and counts as 10, so three true values give 100 + 10 + 1 = 111; any
	   other vb shows up as itself. */
	return b.b4 * 100 + (b.vb == -1 ? 10 : b.vb) + b.b1;
}
int32_t
cv_wstr (WStr w)
{
	/* The text must end within the five units. With b = 3 and "qr" the result is 3 + 20 + 1000 =
	   1023. */
	return w.b + (int32_t) u16len (w.w) * 10 + (w.w [0] == u'q' ? 1000 : 0);
}

/* ---- handles, as-any, custom, dates ---- */
int32_t
cv_handle (intptr_t h)
{
	return (int32_t) h;
}
void
cv_handle_out (intptr_t *h)
{
	*h = 1234;
}
void
cv_href (void **p)
{
	(void) p;
}
int32_t
cv_any_int (int32_t *p)
{
	return *p;
}
void
cv_any_out (Inner *p)
{
	p->a = 5;
	p->s = strdup ("any");
}
int32_t
cv_any_str (const char *s)
{
	return s && strcmp (s, "any-text") == 0;
}
intptr_t
cv_custom (intptr_t p)
{
	return p + 1;
}
void
cv_date (double *d)
{
	*d += 1.5;
}
int32_t
cv_refused (int32_t x)
{
	return x;
}

/* Inline strings with room for no text take no room, or only a wide terminator's. */
typedef struct {
	int a;
	int b;
} ZeroTStr;
typedef struct {
	int a;
	unsigned short t;
	int b;
} OneWTStr;
int
cv_zero_tstr (ZeroTStr z)
{
	return z.a * 10 + z.b;
}
int
cv_one_wtstr (OneWTStr z)
{
	/* The lone unit must arrive as zero; b follows it at offset 8, after two bytes of padding. */
	return z.t == 0 ? z.a * 10 + z.b : -1;
}

typedef struct {
	int a;
	const char *s;
} ExStr;
int
cv_ex_str (ExStr e)
{
	return e.a == 5 && e.s && !strcmp (e.s, "ex");
}

void *
cv_ret_static (void)
{
	/* Static storage: every call returns the same address, which must not be passed to free. */
	static int v [4] = { 1, 2, 3, 4 };
	return v;
}

/* A BSTR field: the old one is checked and released, a new one takes its place. */
typedef struct {
	int n;
	uint16_t *b;
} WithBstr;
void
cv_bstr_field (WithBstr *w)
{
	uint16_t *old = w->b;
	w->n = old && ((uint32_t *) old) [-1] == 4 && old [0] == 'h' && old [1] == 'i' && old [2] == 0;
	/* The allocation starts at the length prefix, four bytes before the text, so free needs that
	   address. */
	if (old)
		free ((char *) old - 4);
	static const uint16_t text [] = { 'b', 's', 't', 'r', '!', 0 };
	/* Prefix plus six units make 16 bytes. The length stored is 10, five units without the
	   terminator. */
	char *block = malloc (4 + sizeof text);
	*(uint32_t *) block = 10;
	memcpy (block + 4, text, sizeof text);
	w->b = (uint16_t *) (block + 4);
}

/* Counts its calls, for declarations that must throw before the native function runs. */
static int counted_calls;
int
cv_counted (void *p)
{
	(void) p;
	/* The first call returns 1. The increment is not atomic, so calls must not overlap. */
	return ++counted_calls;
}
int
cv_count (void)
{
	return counted_calls;
}
