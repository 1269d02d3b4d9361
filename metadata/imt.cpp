/*
 * imt.cpp: the interface method table slot of an interface method. Caller and callee only have
 * to agree, so the slot is a hash of the method's class, name and signature.
 */
#include "metadata/class-internals.h"
#include "metadata/class-setup.h"
#include "metadata/member-loader.h"
#include "metadata/method-records.h"
#include "metadata/type-info.h"

#define IMT_SIZE 19

#define rot(x, k) (((x) << (k)) | ((x) >> (32 - (k))))

#define mix(a, b, c)                                                                           \
	do {                                                                                   \
		a -= c; a ^= rot (c, 4); c += b;                                              \
		b -= a; b ^= rot (a, 6); a += c;                                              \
		c -= b; c ^= rot (b, 8); b += a;                                              \
		a -= c; a ^= rot (c, 16); c += b;                                             \
		b -= a; b ^= rot (a, 19); a += c;                                             \
		c -= b; c ^= rot (b, 4); b += a;                                              \
	} while (0)

#define final(a, b, c)                                                                         \
	do {                                                                                   \
		c ^= b; c -= rot (b, 14);                                                     \
		a ^= c; a -= rot (c, 11);                                                     \
		b ^= a; b -= rot (a, 25);                                                     \
		c ^= b; c -= rot (b, 16);                                                     \
		a ^= c; a -= rot (c, 4);                                                      \
		b ^= a; b -= rot (a, 14);                                                     \
		c ^= b; c -= rot (b, 24);                                                     \
	} while (0)

/* The word-array form of the lookup3 hash with initial value 0; n is at least 4 here. */
static guint32
hashword (const guint32 *k, guint32 n)
{
	guint32 a, b, c;
	a = b = c = 0xdeadbeef + (n << 2);
	while (n > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		mix (a, b, c);
		n -= 3;
		k += 3;
	}
	switch (n) {
	case 3:
		c += k[2];
		/* fall through */
	case 2:
		b += k[1];
		/* fall through */
	case 1:
		a += k[0];
		final (a, b, c);
		break;
	default:
		break;
	}
	return c;
}

extern "C" int
orva_method_get_imt_slot (OrvaMethod *method)
{
	if (method->is_inflated)
		method = ((OrvaMethodInflated *) method)->declaring;
	OrvaClass *klass = method->klass;
	gboolean param_class = klass->byval_arg.type == ORVA_TYPE_VAR || klass->byval_arg.type == ORVA_TYPE_MVAR;
	if (!(klass->flags & TYPE_ATTRIBUTE_INTERFACE_FLAG) && !param_class) {
		orvaeg_error ("orva_method_get_imt_slot: %s.%s.%s is not an interface OrvaMethod", klass->name_space,
			      klass->name, method->name);
	}
	OrvaMethodSignature *sig = orva_method_signature (method);
	guint32 n = sig->param_count + 4;
	guint32 *words = (guint32 *) orvaeg_malloc (n * sizeof (guint32));
	words[0] = orva_metadata_str_hash (klass->name);
	words[1] = orva_metadata_str_hash (klass->name_space);
	words[2] = orva_metadata_str_hash (method->name);
	words[3] = orva_metadata_type_hash (sig->ret);
	for (guint32 i = 0; i < sig->param_count; i++)
		words[i + 4] = orva_metadata_type_hash (sig->params[i]);
	guint32 hash = hashword (words, n);
	orvaeg_g_free (words);
	return (int) (hash % IMT_SIZE);
}
