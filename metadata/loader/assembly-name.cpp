/* Assembly identities: display-name parsing and formatting, comparison, and the records filled
 * from the Assembly and AssemblyRef rows. */
#include <ctype.h>
#include <stdio.h>

#include "metadata/loader/loader.h"
#include "assembly-internals.h"
#include "assembly.h"
#include "utils/orva-sha1.h"

// Converts assembly identities between display-name text, name records and the rows of an image's
// metadata tables. Text passes through the full parser, which splits and checks the pieces, and
// then through a builder that cache-directory names share. Public keys are reduced to a token held
// as 16 lower-case hexadecimal characters, and comparison relies on that single spelling.
// Ownership depends on the source: records built from text own their strings, while records filled
// from an image point into its heaps and must not outlive it.
static const char hex_digits [] = "0123456789abcdef";

static void
token_to_text (guchar *dest, const guchar *bytes, int count)
{
	int i;
	for (i = 0; i < count; i++) {
		dest [i * 2] = hex_digits [bytes [i] >> 4];
		dest [i * 2 + 1] = hex_digits [bytes [i] & 0xF];
	}
	dest [count * 2] = 0;
}

// Writes 17 bytes: the 8-byte token as 16 characters, then a NUL. The key must start past the
// blob's length prefix, or the token would be computed over the wrong bytes.
static void
compute_token_text (guchar *dest, const guchar *key, guint32 len)
{
	guchar token [8];
	orva_digest_get_public_token (token, key, len);
	token_to_text (dest, token, 8);
}

/* ECMA-335 compressed length; returns the number of bytes written (at most 4). */
static int
encode_blob_length (guint32 len, guchar *out)
{
	if (len < 0x80) {
		out [0] = (guchar) len;
		return 1;
	}
	// Two bytes carry 14 bits under a leading 0x80: a 160-byte key (0xA0) gets the prefix 80 A0.
	if (len < 0x4000) {
		out [0] = (guchar) (0x80 | (len >> 8));
		out [1] = (guchar) len;
		return 2;
	}
	out [0] = (guchar) (0xC0 | ((len >> 24) & 0x1F));
	out [1] = (guchar) (len >> 16);
	out [2] = (guchar) (len >> 8);
	out [3] = (guchar) len;
	return 4;
}

// Keeps a probed name inside its directory: empty names, the two dot entries and names with either
// slash are refused, so "../x" fails and "My.Lib" passes.
extern "C" gboolean
orva_assembly_name_is_path_component (const char *name)
{
	if (!name || !*name)
		return FALSE;
	if (!strcmp (name, ".") || !strcmp (name, ".."))
		return FALSE;
	return strpbrk (name, "/\\") == NULL;
}

extern "C" gboolean
orva_assembly_culture_is_safe (const char *culture)
{
	if (!culture)
		return FALSE;
	for (const char *p = culture; *p; p++) {
		if (!isalnum ((unsigned char) *p) && *p != '-')
			return FALSE;
	}
	return TRUE;
}

extern "C" gboolean
orva_assembly_token_is_safe (const char *token)
{
	if (!token || strlen (token) != 16)
		return FALSE;
	for (int i = 0; i < 16; i++) {
		if (!isxdigit ((unsigned char) token [i]))
			return FALSE;
	}
	return TRUE;
}

/* Byte i of a hexadecimal text, or -1 when its two characters are not hexadecimal. */
static int
hex_byte (const char *text, guint32 i)
{
	int hi = orvaeg_g_ascii_xdigit_value (text [i * 2]);
	int lo = orvaeg_g_ascii_xdigit_value (text [i * 2 + 1]);
	if (hi < 0 || lo < 0)
		return -1;
	return (hi << 4) | lo;
}

/* The key text's blob header: the public-key blob (0x06, 0x02, 0, 0, algorithm, "RSA1", bit
 * length) at byte 0, or behind the 12-byte strong-name prefix. */
static gboolean
parse_public_key (const char *key)
{
	guint32 len = (guint32) strlen (key);
	guint32 nbytes = len / 2;
	guint32 header;

	// The digit pairs are checked before the header is read, so the later hex_byte calls yield
	// real bytes and -1 cannot slip into the comparisons or the bit length.
	for (guint32 i = 0; i < nbytes; i++) {
		if (hex_byte (key, i) < 0)
			return FALSE;
	}
	if (nbytes < 1)
		return FALSE;
	if (hex_byte (key, 0) == 0x06) {
		header = 0;
	} else if (hex_byte (key, 0) == 0x00 && len >= 26 && hex_byte (key, 12) == 0x06) {
		header = 12;
	} else {
		return FALSE;
	}
	// Sixteen bytes cover the lead, algorithm, magic and bit length. The subtraction cannot wrap,
	// because header is 12 only when at least 13 bytes exist.
	if (nbytes - header < 16)
		return FALSE;
	static const guint8 lead [4] = { 0x06, 0x02, 0x00, 0x00 };
	for (int i = 0; i < 4; i++) {
		if (hex_byte (key, header + i) != lead [i])
			return FALSE;
	}
	static const char magic [] = "RSA1";
	for (int i = 0; i < 4; i++) {
		if (hex_byte (key, header + 8 + i) != magic [i])
			return FALSE;
	}
	guint32 bitlen = 0;
	for (int i = 3; i >= 0; i--)
		bitlen = (bitlen << 8) | (guint32) hex_byte (key, header + 12 + i);
	// The blob must be exactly the modulus plus 20 bytes: a 1024-bit key needs 128 + 20 = 148, or
	// 160 in total behind the 12-byte prefix.
	return bitlen / 8 + 20 == nbytes - header;
}

// Clears the record first, so after a failure it owns nothing. After success it owns copies of
// name and culture and, if a key was given with save_public_key, an allocated public_key. A NULL
// version, culture, token or key means unspecified.
static gboolean
build_assembly_name (const char *name, const char *version, const char *culture, const char *token,
        const char *key, guint32 flags, guint32 arch, OrvaAssemblyName *aname, gboolean save_public_key)
{
	gint major = 0, minor = 0, build = 0, revision = 0;
	unsigned int v [4] = { 0, 0, 0, 0 };

	memset (aname, 0, sizeof (OrvaAssemblyName));

	if (version) {
		int n = sscanf (version, "%u.%u.%u.%u", &v [0], &v [1], &v [2], &v [3]);
		if (n < 2)
			return FALSE;
		major = (gint) v [0];
		minor = (gint) v [1];
		if (n >= 3)
			build = (gint) v [2];
		if (n >= 4)
			revision = (gint) v [3];
	}
	aname->major = (guint16) major;
	aname->minor = (guint16) minor;
	aname->build = (guint16) build;
	aname->revision = (guint16) revision;
	aname->flags = flags;
	aname->arch = (guint16) arch;
	aname->name = orvaeg_strdup (name);

	if (culture) {
		// "neutral" becomes an empty string, while an absent culture stays NULL and matches any
		// culture in orva_assembly_names_equal.
		if (orvaeg_ascii_strcasecmp (culture, "neutral") == 0)
			aname->culture = orvaeg_strdup ("");
		else
			aname->culture = orvaeg_strdup (culture);
	}

	if (token && strncmp (token, "null", 4) != 0) {
		if (strlen (token) != ORVA_PUBLIC_KEY_TOKEN_LENGTH - 1)
			goto fail;
		// Tokens are compared as text and computed ones are in lower case, so one written
		// "B77A..." must be folded before it is stored.
		char *lower = orvaeg_g_ascii_strdown (token, -1);
		memcpy (aname->public_key_token, lower, ORVA_PUBLIC_KEY_TOKEN_LENGTH - 1);
		aname->public_key_token [ORVA_PUBLIC_KEY_TOKEN_LENGTH - 1] = 0;
		orvaeg_g_free (lower);
	}

	// Handled after the token, so when both are given the token computed from the key replaces the
	// written one. A "null" token is accepted, but a "null" key is an error.
	if (key) {
		if (strcmp (key, "null") == 0 || strlen (key) < 2)
			goto fail;
		if (strcmp (key, "00000000000000000400000000000000") == 0) {
			/* The ECMA standard key: its token is fixed. Kept decoded behind its length
			 * prefix like every other key, so that readers of the blob stay within it. */
			memcpy (aname->public_key_token, "b77a5c561934e089", ORVA_PUBLIC_KEY_TOKEN_LENGTH);
			if (save_public_key) {
				guchar *blob = (guchar *) orvaeg_malloc (17);
				blob [0] = 16;
				for (guint32 i = 0; i < 16; i++)
					blob [1 + i] = (guchar) hex_byte (key, i);
				aname->public_key = blob;
			}
		} else {
			if (!parse_public_key (key))
				goto fail;
			guint32 keylen = (guint32) strlen (key) / 2;
			guchar prefix [4];
			int plen = encode_blob_length (keylen, prefix);
			guchar *blob = (guchar *) orvaeg_malloc (keylen + plen);
			memcpy (blob, prefix, plen);
			for (guint32 i = 0; i < keylen; i++)
				blob [plen + i] = (guchar) hex_byte (key, i);
			// The digest skips the length prefix, as in orva_assembly_fill_assembly_name;
			// otherwise tokens from text and from metadata would differ.
			compute_token_text (aname->public_key_token, blob + plen, keylen);
			if (save_public_key)
				aname->public_key = blob;
			else
				orvaeg_g_free (blob);
		}
	}
	return TRUE;

// The jumps here happen before public_key is set, so name and culture are the only allocations.
// Clearing them keeps a later orva_assembly_name_free from freeing them twice.
fail:
	orvaeg_g_free ((gpointer) aname->name);
	orvaeg_g_free ((gpointer) aname->culture);
	aname->name = NULL;
	aname->culture = NULL;
	return FALSE;
}

extern "C" gboolean
orva_assembly_name_build_from_parts (const char *name, const char *version, const char *culture, const char *token,
        OrvaAssemblyName *aname)
{
	return build_assembly_name (name, version, culture, token, NULL, 0, 0, aname, FALSE);
}

static char *
strip_dup (const char *text)
{
	char *s = orvaeg_strdup (text);
	orvaeg_g_strchug (s);
	orvaeg_g_strchomp (s);
	return s;
}

// After the name come key=value pieces in whatever order, with keys compared without case. An
// unknown key, a piece without '=' or an empty value fails the whole parse, and aname is not
// touched until the pieces have passed. With save_public_key the caller must free
// aname->public_key itself, because orva_assembly_name_free does not.
extern "C" gboolean
orva_assembly_name_parse_full (const char *name, OrvaAssemblyName *aname, gboolean save_public_key,
        gboolean *is_version_defined, gboolean *is_token_defined)
{
	char *dllname = NULL, *version = NULL, *culture = NULL, *token = NULL, *key = NULL;
	gboolean version_defined = FALSE, token_defined = FALSE, retargetable_defined = FALSE;
	guint32 flags = 0, arch = 0;
	gboolean ok = FALSE;
	char **parts;

	if (is_version_defined)
		*is_version_defined = FALSE;
	if (is_token_defined)
		*is_token_defined = FALSE;

	parts = orvaeg_g_strsplit (name, ",", 6);
	if (!parts || !parts [0])
		goto done;

	dllname = strip_dup (parts [0]);

	for (char **tmp = parts + 1; *tmp; tmp++) {
		char *piece = strip_dup (*tmp);
		char *eq = strchr (piece, '=');
		if (!eq) {
			orvaeg_g_free (piece);
			goto done;
		}
		*eq = 0;
		orvaeg_g_strchomp (piece);
		char *value = eq + 1;
		orvaeg_g_strchug (value);
		const char *k = piece;
		gboolean bad = FALSE;

		if (!orvaeg_ascii_strcasecmp (k, "Version")) {
			version_defined = TRUE;
			if (!*value)
				bad = TRUE;
			else {
				// A repeated key frees the earlier value, so the last one wins.
				orvaeg_g_free (version);
				version = orvaeg_strdup (value);
			}
		} else if (!orvaeg_ascii_strcasecmp (k, "Culture")) {
			if (!*value)
				bad = TRUE;
			else {
				orvaeg_g_free (culture);
				culture = orvaeg_strdup (value);
			}
		} else if (!orvaeg_ascii_strcasecmp (k, "PublicKey")) {
			if (!*value)
				bad = TRUE;
			else {
				orvaeg_g_free (key);
				key = orvaeg_strdup (value);
			}
		} else if (!orvaeg_ascii_strcasecmp (k, "Retargetable")) {
			retargetable_defined = TRUE;
			if (!*value)
				bad = TRUE;
			else if (!orvaeg_ascii_strcasecmp (value, "yes"))
				flags |= ORVA_ASSEMBLYREF_RETARGETABLE;
			else if (orvaeg_ascii_strcasecmp (value, "no"))
				bad = TRUE;
		} else if (!orvaeg_ascii_strcasecmp (k, "PublicKeyToken")) {
			token_defined = TRUE;
			if (is_token_defined)
				*is_token_defined = TRUE;
			if (!*value)
				bad = TRUE;
			else {
				orvaeg_g_free (token);
				token = orvaeg_strdup (value);
			}
		} else if (!orvaeg_ascii_strcasecmp (k, "ProcessorArchitecture")) {
			if (!orvaeg_ascii_strcasecmp (value, "MSIL"))
				arch = 1;
			else if (!orvaeg_ascii_strcasecmp (value, "X86"))
				arch = 2;
			else if (!orvaeg_ascii_strcasecmp (value, "IA64"))
				arch = 3;
			else if (!orvaeg_ascii_strcasecmp (value, "AMD64"))
				arch = 4;
			else
				bad = TRUE;
		} else {
			bad = TRUE;
		}
		if (version_defined && is_version_defined)
			*is_version_defined = TRUE;
		orvaeg_g_free (piece);
		if (bad)
			goto done;
	}

	// Retargetable needs a version, a culture and a key or token beside it, even when its value is
	// "no".
	if (retargetable_defined && (!version || !culture || (!key && !token)))
		goto done;

	ok = build_assembly_name (dllname, version, culture, token, key, flags, arch, aname, save_public_key);
	(void) token_defined;

done:
	orvaeg_g_free (dllname);
	orvaeg_g_free (version);
	orvaeg_g_free (culture);
	orvaeg_g_free (token);
	orvaeg_g_free (key);
	orvaeg_g_strfreev (parts);
	return ok;
}

extern "C" gboolean
orva_assembly_name_parse (const char *name, OrvaAssemblyName *aname)
{
	return orva_assembly_name_parse_full (name, aname, FALSE, NULL, NULL);
}

// NULL means that the text did not parse. Otherwise the caller releases the strings with
// orva_assembly_name_free and then the struct itself.
extern "C" OrvaAssemblyName *
orva_assembly_name_new (const char *name)
{
	OrvaAssemblyName *aname = (OrvaAssemblyName *) orvaeg_malloc0 (sizeof (OrvaAssemblyName));
	if (orva_assembly_name_parse (name, aname))
		return aname;
	orvaeg_g_free (aname);
	return NULL;
}

// Leaves the struct and public_key to the caller. A record filled from an image must not come
// here, since its strings lie in the image's heaps.
extern "C" void
orva_assembly_name_free (OrvaAssemblyName *aname)
{
	if (!aname)
		return;
	orvaeg_g_free ((gpointer) aname->name);
	orvaeg_g_free ((gpointer) aname->culture);
	orvaeg_g_free ((gpointer) aname->hash_value);
}

extern "C" const char *
orva_assembly_name_get_name (OrvaAssemblyName *aname)
{
	return aname->name;
}

extern "C" const char *
orva_assembly_name_get_culture (OrvaAssemblyName *aname)
{
	return aname->culture;
}

extern "C" const guint8 *
orva_assembly_name_get_pubkeytoken (OrvaAssemblyName *aname)
{
	return aname->public_key_token [0] ? aname->public_key_token : NULL;
}

extern "C" guint16
orva_assembly_name_get_version (OrvaAssemblyName *aname, guint16 *minor, guint16 *build, guint16 *revision)
{
	if (minor)
		*minor = aname->minor;
	if (build)
		*build = aname->build;
	if (revision)
		*revision = aname->revision;
	return aname->major;
}

extern "C" char *
orva_stringify_assembly_name (OrvaAssemblyName *aname)
{
	const char *quote = (aname->name && isspace ((unsigned char) aname->name [0])) ? "\"" : "";
	return orvaeg_g_strdup_printf ("%s%s%s, Version=%d.%d.%d.%d, Culture=%s, PublicKeyToken=%s%s", quote,
	        aname->name ? aname->name : "", quote, aname->major, aname->minor, aname->build,
	        aname->revision,
	        aname->culture && *aname->culture ? aname->culture : "neutral",
	        aname->public_key_token [0] ? (const char *) aname->public_key_token : "null",
	        (aname->flags & ORVA_ASSEMBLYREF_RETARGETABLE) ? ", Retargetable=Yes" : "");
}

extern "C" gboolean
orva_public_tokens_are_equal (const unsigned char *pubt1, const unsigned char *pubt2)
{
	return memcmp (pubt1, pubt2, 16) == 0;
}

extern "C" gboolean
orva_assembly_names_equal (OrvaAssemblyName *l, OrvaAssemblyName *r)
{
	if (!l->name || !r->name)
		return FALSE;
	if (strcmp (l->name, r->name))
		return FALSE;
	if (l->culture && r->culture && strcmp (l->culture, r->culture))
		return FALSE;
	gboolean lv = l->major || l->minor || l->build || l->revision;
	gboolean rv = r->major || r->minor || r->build || r->revision;
	if (lv && rv &&
	        (l->major != r->major || l->minor != r->minor || l->build != r->build || l->revision != r->revision))
		return FALSE;
	if (!l->public_key_token [0] || !r->public_key_token [0])
		return TRUE;
	return orva_public_tokens_are_equal (l->public_key_token, r->public_key_token);
}

// Name, culture and public_key are borrowed from the image's heaps. FALSE means that the image has
// no Assembly row, as with a bare module, and the record is left unchanged.
extern "C" gboolean
orva_assembly_fill_assembly_name (OrvaImage *image, OrvaAssemblyName *aname)
{
	guint32 cols [ORVA_ASSEMBLY_SIZE];

	if (orva_image_get_table_rows (image, ORVA_TABLE_ASSEMBLY) <= 0)
		return FALSE;
	orva_metadata_decode_table_row (image, ORVA_TABLE_ASSEMBLY, 0, cols, ORVA_ASSEMBLY_SIZE);

	aname->hash_len = 0;
	aname->hash_value = NULL;
	aname->name = orva_metadata_string_heap (image, cols [ORVA_ASSEMBLY_NAME]);
	aname->culture = orva_metadata_string_heap (image, cols [ORVA_ASSEMBLY_CULTURE]);
	aname->flags = cols [ORVA_ASSEMBLY_FLAGS];
	aname->major = (guint16) cols [ORVA_ASSEMBLY_MAJOR_VERSION];
	aname->minor = (guint16) cols [ORVA_ASSEMBLY_MINOR_VERSION];
	aname->build = (guint16) cols [ORVA_ASSEMBLY_BUILD_NUMBER];
	aname->revision = (guint16) cols [ORVA_ASSEMBLY_REV_NUMBER];
	aname->hash_alg = cols [ORVA_ASSEMBLY_HASH_ALG];

	if (cols [ORVA_ASSEMBLY_PUBLIC_KEY]) {
		const char *blob = orva_metadata_blob_heap (image, cols [ORVA_ASSEMBLY_PUBLIC_KEY]);
		const char *key;
		guint32 len = orva_metadata_decode_blob_size (blob, &key);
		compute_token_text (aname->public_key_token, (const guchar *) key, len);
		aname->public_key = (const guint8 *) blob;
	} else {
		aname->public_key = NULL;
		memset (aname->public_key_token, 0, ORVA_PUBLIC_KEY_TOKEN_LENGTH);
	}

	guint16 machine = orva_image_get_machine (image);
	guint32 cli_flags = orva_image_get_cli_flags (image);
	// One machine value covers three results, so the CLI flags decide: either bit of 0x12 gives 2,
	// all three bits of 0x70 give 0, and the rest 1. A machine not listed leaves arch as it was,
	// so pass a zeroed record.
	if (machine == 0x14C) {
		if (cli_flags & 0x12)
			aname->arch = 2;
		else if ((cli_flags & 0x70) == 0x70)
			aname->arch = 0;
		else
			aname->arch = 1;
	} else if (machine == 0x1C4) {
		aname->arch = 5;
	} else if (machine == 0x200) {
		aname->arch = 3;
	} else if (machine == 0x8664) {
		aname->arch = 4;
	}
	return TRUE;
}

// Strings and hash point into the image. arch, hash_alg and public_key are not written, so the
// caller zeroes the record first, as orva_assembly_load_reference does. The index is not checked
// here.
extern "C" void
orva_assembly_get_assemblyref (OrvaImage *image, int index, OrvaAssemblyName *aname)
{
	guint32 cols [ORVA_ASSEMBLYREF_SIZE];
	const char *hash;

	orva_metadata_decode_table_row (image, ORVA_TABLE_ASSEMBLYREF, index, cols, ORVA_ASSEMBLYREF_SIZE);

	hash = orva_metadata_blob_heap (image, cols [ORVA_ASSEMBLYREF_HASH_VALUE]);
	aname->hash_len = orva_metadata_decode_blob_size (hash, &hash);
	aname->hash_value = (const guint8 *) hash;
	aname->major = (guint16) cols [ORVA_ASSEMBLYREF_MAJOR_VERSION];
	aname->minor = (guint16) cols [ORVA_ASSEMBLYREF_MINOR_VERSION];
	aname->build = (guint16) cols [ORVA_ASSEMBLYREF_BUILD_NUMBER];
	aname->revision = (guint16) cols [ORVA_ASSEMBLYREF_REV_NUMBER];
	aname->flags = cols [ORVA_ASSEMBLYREF_FLAGS];
	aname->name = orva_metadata_string_heap (image, cols [ORVA_ASSEMBLYREF_NAME]);
	aname->culture = orva_metadata_string_heap (image, cols [ORVA_ASSEMBLYREF_CULTURE]);

	if (cols [ORVA_ASSEMBLYREF_PUBLIC_KEY]) {
		const char *pkey = orva_metadata_blob_heap (image, cols [ORVA_ASSEMBLYREF_PUBLIC_KEY]);
		guint32 len = orva_metadata_decode_blob_size (pkey, &pkey);
		// The flag tells whether the blob holds the whole key or just its token; hashing a token
		// again would give a different one.
		if (aname->flags & ORVA_ASSEMBLYREF_FULL_PUBLIC_KEY) {
			compute_token_text (aname->public_key_token, (const guchar *) pkey, len);
		} else {
			/* A token is 8 bytes; a longer blob must not run past the 16 characters. */
			token_to_text (aname->public_key_token, (const guchar *) pkey, (int) MIN (len, 8u));
		}
	} else {
		memset (aname->public_key_token, 0, ORVA_PUBLIC_KEY_TOKEN_LENGTH);
	}
}
