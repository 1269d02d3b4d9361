// Display names: parsing, formatting, comparison; identities read from Assembly and AssemblyRef
// rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "double_assembly_services.h"
#include "metadata/loader/assembly.h"
#include "utils/orva-sha1.h"

namespace {

// Result of one parse. The record in an needs orva_assembly_name_free only when ok is true, while
// the two flags carry meaning even after a failure.
struct Parsed {
	bool ok;
	OrvaAssemblyName an;
	gboolean version_given, token_given;
};

// With keep_key the record also carries the key blob, which the caller frees separately from the
// rest.
Parsed
parse (const char *text, bool keep_key = false)
{
	Parsed p{};
	// Filled with junk instead of zeros, so a field the parser forgets to set shows up as a wrong
	// value and not as a harmless null.
	memset (&p.an, 0x5A, sizeof p.an);
	p.ok = orva_assembly_name_parse_full (text, &p.an, keep_key, &p.version_given, &p.token_given);
	return p;
}

// Copies the formatted text into a std::string so that the library's buffer can be freed here.
std::string
str (OrvaAssemblyName *an)
{
	char *s = orva_stringify_assembly_name (an);
	std::string r = s;
	orvaeg_g_free (s);
	return r;
}

// Writes capitals, so keys built with it also check that the parser reads uppercase digits.
std::string
hex (const std::vector<guint8> &b)
{
	std::string s;
	// Two digits and the terminator.
	char buf [3];
	for (guint8 c : b) {
		snprintf (buf, sizeof buf, "%02X", c);
		s += buf;
	}
	return s;
}

// A strong-name key text: the 12-byte prefix, then the blob header and a modulus of bitlen bits.
std::vector<guint8>
make_key (guint32 bitlen, bool prefix = true)
{
	std::vector<guint8> k;
	if (prefix) {
		guint8 p [12] = { 0x00, 0x24, 0x00, 0x00, 0x04, 0x80, 0x00, 0x00, 0x94, 0x00, 0x00, 0x00 };
		k.insert (k.end (), p, p + 12);
	}
	// The last four bytes hold bitlen, lowest byte first, so 1024 is stored as 00 04 00 00. It
	// must agree with the number of bytes that follow, as the parser checks one against the other.
	guint8 h [16] = { 0x06, 0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 'R', 'S', 'A', '1',
		(guint8) bitlen, (guint8) (bitlen >> 8), (guint8) (bitlen >> 16), (guint8) (bitlen >> 24) };
	k.insert (k.end (), h, h + 16);
	// The body is four bytes longer than the modulus. For 1024 bits that is 132 bytes, and with
	// the 12-byte prefix and 16-byte header the key has 160. The values are a simple pattern, not
	// a usable key.
	for (guint32 i = 0; i < bitlen / 8 + 4; i++)
		k.push_back ((guint8) (i * 7 + 1));
	return k;
}

// Uses the library's own digest to get the expected token. Comparisons with it show that the right
// bytes were hashed, not that the digest itself is correct.
std::string
token_of (const std::vector<guint8> &key)
{
	guchar t [8];
	orva_digest_get_public_token (t, key.data (), (guint32) key.size ());
	// Sixteen digits and a terminator. Each snprintf writes its own terminator, which the next one
	// overwrites.
	char buf [17];
	for (int i = 0; i < 8; i++)
		snprintf (buf + i * 2, 3, "%02x", t [i]);
	return buf;
}

// Keys are matched without regard to case and may have blanks around the equals sign. Unknown
// keys, and keys without a value, make the whole parse fail. When Version is repeated the later
// one wins, and a public key overrides a token given beside it.
TEST (AssemblyNameParse, TableOfDisplayNames)
{
	// The flags report that the key was seen, not that its value was good: "Version=1" fails but
	// still sets version_given.
	struct Case {
		const char *text;
		bool ok;
		const char *formatted; // when ok
		bool version_given, token_given;
	};
	// A version needs at least two parts; further ones default to 0 and a fifth is dropped. Parts
	// are cut to 16 bits, so 70000 becomes 70000 - 65536 = 4464. A token is either text starting
	// with lowercase "null" or 16 digits, which is why "nullnull" passes and "NULL" fails.
	// Retargetable=Yes fails on a bare name but passes once version, culture and token are given.
	const Case cases [] = {
		{ "mscorlib", true, "mscorlib, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", false, false },
		{ "Foo, Version=1.2", true, "Foo, Version=1.2.0.0, Culture=neutral, PublicKeyToken=null", true, false },
		{ "Foo, Version=1.2.3.4.5", true, "Foo, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null", true, false },
		{ "Foo, Version=1", false, nullptr, true, false },
		{ "Foo, Version=", false, nullptr, true, false },
		{ "Foo, Version=70000.1", true, "Foo, Version=4464.1.0.0, Culture=neutral, PublicKeyToken=null", true, false },
		{ "Foo, Culture=NEUTRAL", true, "Foo, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", false, false },
		{ "Foo, culture = de-DE", true, "Foo, Version=0.0.0.0, Culture=de-DE, PublicKeyToken=null", false, false },
		{ "Foo, PublicKeyToken=null", true, "Foo, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", false, true },
		{ "Foo, PublicKeyToken=nullnull", true, "Foo, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", false, true },
		{ "Foo, PublicKeyToken=NULL", false, nullptr, false, true },
		{ "Foo, PublicKeyToken=ABCDEF", false, nullptr, false, true },
		{ "Foo, PublicKeyToken=", false, nullptr, false, true },
		{ "Foo, PublicKeyToken=B77A5C561934E089", true,
		        "Foo, Version=0.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", false, true },
		{ "Foo, Retargetable=Yes", false, nullptr, false, false },
		{ "Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089, Retargetable=Yes", true,
		        "Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089, Retargetable=Yes", true, true },
		{ "Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089, Retargetable=No", true,
		        "Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", true, true },
		{ "Foo, Retargetable=maybe", false, nullptr, false, false },
		{ "Foo, Bar=1", false, nullptr, false, false },
		{ "Foo, Version", false, nullptr, false, false },
		{ "Foo, ProcessorArchitecture=x86", true, "Foo, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", false, false },
		{ "Foo, ProcessorArchitecture=", false, nullptr, false, false },
		{ "Foo, ProcessorArchitecture=sparc", false, nullptr, false, false },
		{ "Foo, Version=1.0, Version=2.0", true, "Foo, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null", true, false },
		{ "Foo, PublicKey=null", false, nullptr, false, false },
		{ "Foo, PublicKey=0", false, nullptr, false, false },
		{ "Foo, PublicKey=0602zz", false, nullptr, false, false },
		{ "Foo, PublicKey=00000000000000000400000000000000, PublicKeyToken=0123456789abcdef", true,
		        "Foo, Version=0.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", false, true },
		{ "  \tSpaced  ", true, "Spaced, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", false, false },
		{ "", false, nullptr, false, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (c.text);
		Parsed p = parse (c.text);
		EXPECT_EQ (p.ok, c.ok);
		// The double negation turns any non-zero gboolean into true before it is compared with a
		// bool.
		EXPECT_EQ (!!p.version_given, c.version_given);
		EXPECT_EQ (!!p.token_given, c.token_given);
		// After a failed parse the record is neither formatted nor freed, and the table holds a
		// null text for those rows.
		if (p.ok) {
			EXPECT_EQ (str (&p.an), c.formatted);
			orva_assembly_name_free (&p.an);
		}
	}
}

TEST (AssemblyNameParse, FieldsAndArchitecture)
{
	Parsed p = parse ("Foo, Version=1.2.3.4, Culture=de, ProcessorArchitecture=AMD64");
	ASSERT_TRUE (p.ok);
	EXPECT_STREQ (p.an.name, "Foo");
	EXPECT_STREQ (p.an.culture, "de");
	EXPECT_EQ (p.an.arch, 4);
	EXPECT_EQ (p.an.public_key, nullptr);
	// The getter gives null when there is no token, although the field in the record is an array
	// and cannot be null itself.
	EXPECT_EQ (orva_assembly_name_get_pubkeytoken (&p.an), nullptr);
	guint16 mi, b, r;
	EXPECT_EQ (orva_assembly_name_get_version (&p.an, &mi, &b, &r), 1);
	// Folds three outputs into one number: 2 * 100 + 3 * 10 + 4 = 234. A swapped pair would change
	// the sum.
	EXPECT_EQ (mi * 100 + b * 10 + r, 234);
	orva_assembly_name_free (&p.an);

	Parsed q = parse ("Foo");
	ASSERT_TRUE (q.ok);
	EXPECT_EQ (q.an.culture, nullptr); // no culture given
}

// With keep_key the blob starts with its own length in one, two or four bytes, and the key follows
// unchanged. A reader has to decode the length first to find the key.
TEST (AssemblyNameParse, PublicKeyGivesTokenAndPrefixedBlob)
{
	struct Case {
		guint32 bitlen;
		bool prefix12;
		// The top bits of the first byte select the form and the rest is the length, highest byte
		// first. 160 gives 0x80 0xA0 and 288, or 0x120, gives 0x81 0x20. The third key has 16 +
		// 0x4000 + 4 = 0x4014 bytes and gives C0 00 40 14.
		std::vector<guint8> length_prefix;
	};
	// 1024-bit key with the strong-name prefix: 160 bytes -> 0x80 0xA0. 2048-bit: 288 -> 0x81 0x20.
	// A key of 0x4000 bytes or more takes the four-byte form.
	const Case cases [] = {
		{ 1024, true, { 0x80, 0xA0 } },
		{ 2048, true, { 0x81, 0x20 } },
		{ 0x4000 * 8, false, { 0xC0, 0x00, 0x40, 0x14 } },
	};
	for (const Case &c : cases) {
		std::vector<guint8> key = make_key (c.bitlen, c.prefix12);
		SCOPED_TRACE (key.size ());
		// The token in the text does not belong to the key, so the check below passes only if the
		// token is computed from the key.
		std::string text = "Foo, PublicKey=" + hex (key) + ", PublicKeyToken=0123456789abcdef";
		Parsed p = parse (text.c_str (), true);
		ASSERT_TRUE (p.ok);
		EXPECT_STREQ ((const char *) p.an.public_key_token, token_of (key).c_str ());
		ASSERT_NE (p.an.public_key, nullptr);
		EXPECT_EQ (std::vector<guint8> (p.an.public_key, p.an.public_key + c.length_prefix.size ()), c.length_prefix);
		EXPECT_EQ (0, memcmp (p.an.public_key + c.length_prefix.size (), key.data (), key.size ()));
		// The kept key is released on its own, before orva_assembly_name_free handles the rest of
		// the record.
		orvaeg_g_free ((gpointer) p.an.public_key);
		orva_assembly_name_free (&p.an);
	}
}

TEST (AssemblyNameParse, MalformedKeysFail)
{
	// A key that parses, from which three copies are made with one defect each, so every failure
	// has a single cause.
	std::vector<guint8> good = make_key (1024);
	std::vector<guint8> wrong_len = good;
	// Now 159 bytes, while the header still announces 1024 bits.
	wrong_len.pop_back ();
	std::vector<guint8> wrong_magic = good;
	// Skips the 12-byte prefix and the first 8 header bytes to reach the R of RSA1.
	wrong_magic [12 + 8] = 'X';
	std::vector<guint8> wrong_lead = good;
	// Spoils the first byte of the prefix, so the text matches neither a prefixed key nor a bare
	// blob.
	wrong_lead [0] = 0x07;
	for (auto *k : { &wrong_len, &wrong_magic, &wrong_lead }) {
		std::string text = "Foo, PublicKey=" + hex (*k);
		EXPECT_FALSE (parse (text.c_str ()).ok) << text;
	}
	// A 16-byte text cut short of the blob header.
	EXPECT_FALSE (parse ("Foo, PublicKey=0602000000240000525341").ok);
}

// This 16-byte key has no RSA blob header and is still accepted, so it must be recognised before
// the header checks apply.
TEST (AssemblyNameParse, EcmaKeyKeptAsLengthPrefixedBlob)
{
	Parsed p = parse ("Foo, PublicKey=00000000000000000400000000000000", true);
	ASSERT_TRUE (p.ok);
	ASSERT_NE (p.an.public_key, nullptr);
	// A length below 0x80 takes a single byte, here 16.
	EXPECT_EQ (p.an.public_key [0], 16);
	// Skips that length byte; byte 8 of the key is the one that is not zero.
	EXPECT_EQ (p.an.public_key [1 + 8], 0x04);
	orvaeg_g_free ((gpointer) p.an.public_key);
	orva_assembly_name_free (&p.an);
}

// The record is filled by hand with literals, so nothing is freed. The empty token prints as null,
// and the name is quoted because its leading blank would be lost when the text is parsed again.
TEST (AssemblyNameFormat, QuotesLeadingBlankAndMarksRetargetable)
{
	OrvaAssemblyName an{};
	an.name = " x";
	an.flags = ORVA_ASSEMBLYREF_RETARGETABLE;
	an.major = 2;
	an.culture = "de";
	EXPECT_EQ (str (&an), "\" x\", Version=2.0.0.0, Culture=de, PublicKeyToken=null, Retargetable=Yes");
}

// A version, culture or token missing on one side matches anything on the other. Names must match
// exactly, including case.
TEST (AssemblyNameEqual, Table)
{
	struct Case {
		const char *l, *r;
		bool equal;
	};
	// Culture=neutral is a stated value and differs from de, whereas a name without a culture
	// matches de. PublicKeyToken=null behaves like a missing token.
	const Case cases [] = {
		{ "Foo", "Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", true },
		{ "Foo, Version=1.0.0.0", "Foo, Version=2.0.0.0", false },
		{ "Foo", "foo", false },
		{ "Foo, Culture=de", "Foo, Culture=neutral", false },
		{ "Foo, Culture=de", "Foo", true },
		{ "Foo, PublicKeyToken=b77a5c561934e089", "Foo, PublicKeyToken=b03f5f7f11d50a3a", false },
		{ "Foo, PublicKeyToken=b77a5c561934e089", "Foo, PublicKeyToken=null", true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE (std::string (c.l) + " | " + c.r);
		Parsed l = parse (c.l), r = parse (c.r);
		ASSERT_TRUE (l.ok && r.ok);
		EXPECT_EQ (!!orva_assembly_names_equal (&l.an, &r.an), c.equal);
		orva_assembly_name_free (&l.an);
		orva_assembly_name_free (&r.an);
	}
	// A record without a name equals nothing, even though its other fields are empty and would
	// match.
	OrvaAssemblyName empty{};
	Parsed foo = parse ("Foo");
	EXPECT_FALSE (orva_assembly_names_equal (&empty, &foo.an));
	orva_assembly_name_free (&foo.an);
}

TEST (AssemblyNameNew, ReturnsNullOnBadText)
{
	EXPECT_EQ (orva_assembly_name_new ("Foo, Bar=1"), nullptr);
	OrvaAssemblyName *an = orva_assembly_name_new ("Foo, Version=1.0");
	ASSERT_NE (an, nullptr);
	EXPECT_STREQ (orva_assembly_name_get_name (an), "Foo");
	orva_assembly_name_free (an);
	// orva_assembly_name_free releases what the record holds but not the record, so one from
	// orva_assembly_name_new needs this second call.
	orvaeg_g_free (an);
	// Null is accepted and does nothing.
	orva_assembly_name_free (nullptr);
}

TEST (AssemblyNamePathChecks, Components)
{
	// Slash and backslash are both refused wherever the test runs, and so are the empty name and
	// the two dot names.
	for (const char *bad : { "", ".", "..", "a/b", "..\\x", "/abs" })
		EXPECT_FALSE (orva_assembly_name_is_path_component (bad)) << bad;
	// Two dots inside a longer name are fine, because only a component made of dots alone would
	// change the directory.
	for (const char *good : { "System.Xml", "a..b", "Foo.dll" })
		EXPECT_TRUE (orva_assembly_name_is_path_component (good)) << good;
	EXPECT_TRUE (orva_assembly_culture_is_safe ("de-DE"));
	// An empty culture is allowed, unlike an empty name, since it stands for the neutral culture.
	EXPECT_TRUE (orva_assembly_culture_is_safe (""));
	EXPECT_FALSE (orva_assembly_culture_is_safe ("../x"));
	EXPECT_TRUE (orva_assembly_token_is_safe ("b77a5c561934e089"));
	// The first token has 16 characters and fails on the slash; the next has clean digits and
	// fails on its length of 6.
	EXPECT_FALSE (orva_assembly_token_is_safe ("b77a5c561934e08/"));
	EXPECT_FALSE (orva_assembly_token_is_safe ("b77a5c"));
}

// Reads the identity from an image's Assembly row. The architecture is not in that row's text but
// comes from the image's machine value and CLI flags.
TEST (AssemblyNameRows, AssemblyRowWithKeyAndArchitecture)
{
	std::vector<guint8> key = make_key (1024);
	OrvaImage *image = fake::make_image ("/x/Foo.dll", "Foo", 1, 2, 3, 4, key, "");
	struct Case {
		guint16 machine;
		guint32 flags;
		guint16 arch;
	};
	// The flags decide between 2 and 1 for machine 0x14C, while the other listed machines map
	// directly. 0x1234 is not recognised, so the field keeps the 77 it had before the call.
	const Case cases [] = { { 0x14C, 0x02, 2 }, { 0x14C, 0x10, 2 }, { 0x14C, 0x01, 1 }, { 0x1C4, 0, 5 },
		{ 0x200, 0, 3 }, { 0x8664, 0, 4 }, { 0x1234, 0, 77 } };
	for (const Case &c : cases) {
		image->machine = c.machine;
		image->cli_flags = c.flags;
		OrvaAssemblyName an{};
		// A value that no listed machine produces, so an untouched field can be told from a
		// written one.
		an.arch = 77;
		ASSERT_TRUE (orva_assembly_fill_assembly_name (image, &an));
		EXPECT_EQ (an.arch, c.arch) << std::hex << c.machine;
		EXPECT_STREQ (an.name, "Foo");
		EXPECT_STREQ (an.culture, "");
		// 1 * 1000 + 2 * 100 + 3 * 10 + 4 checks the four version parts at once.
		EXPECT_EQ (an.major * 1000 + an.minor * 100 + an.build * 10 + an.revision, 1234);
		EXPECT_STREQ ((const char *) an.public_key_token, token_of (key).c_str ());
		ASSERT_NE (an.public_key, nullptr);
		// The key has 160 bytes, so its blob starts with the first byte of the two-byte length
		// form.
		EXPECT_EQ (an.public_key [0], 0x80);
		EXPECT_EQ (an.hash_alg, 0x8004u);
	}
	OrvaImage *module = fake::make_image ("/x/m.netmodule", "");
	OrvaAssemblyName untouched{};
	// Marks the record so that the check after the failed call shows that the name was left alone.
	untouched.name = "keep";
	EXPECT_FALSE (orva_assembly_fill_assembly_name (module, &untouched));
	EXPECT_STREQ (untouched.name, "keep");
	delete image;
	delete module;
}

// A reference row stores either a token or a whole key, and the flags say which. In both cases the
// record ends up with a 16-digit token text.
TEST (AssemblyNameRows, AssemblyRefTokenKeyAndOverlongToken)
{
	OrvaImage *image = fake::make_image ("/x/App.exe", "App");
	std::vector<guint8> key = make_key (1024);
	// Rows are numbered in the order they are added, so this one is index 0 and the overlong token
	// is index 3.
	fake::add_assemblyref (image, "mscorlib", 2, 0, 0, 0, { 0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89 });
	// The flag says that these bytes are a full key, so the token must be computed from them and
	// not copied.
	fake::add_assemblyref (image, "Full", 1, 0, 0, 0, key, ORVA_ASSEMBLYREF_FULL_PUBLIC_KEY, "de");
	fake::add_assemblyref (image, "NoKey", 1, 0, 0, 0);
	// Forty bytes would need 80 digits, far more than the token field is meant to hold. The first
	// 8 bytes are used, giving 16 digits.
	std::vector<guint8> long_token (40, 0xAB);
	fake::add_assemblyref (image, "Long", 1, 0, 0, 0, long_token);

	OrvaAssemblyName an{};
	// The call leaves arch alone, so a caller that reads it afterwards has to set it first.
	an.arch = 9;
	orva_assembly_get_assemblyref (image, 0, &an);
	EXPECT_STREQ (an.name, "mscorlib");
	EXPECT_STREQ ((const char *) an.public_key_token, "b77a5c561934e089");
	EXPECT_EQ (an.hash_len, 3u);
	EXPECT_EQ (an.hash_value [0], 1);
	EXPECT_EQ (an.arch, 9); // not written

	orva_assembly_get_assemblyref (image, 1, &an);
	EXPECT_STREQ ((const char *) an.public_key_token, token_of (key).c_str ());
	EXPECT_STREQ (an.culture, "de");

	orva_assembly_get_assemblyref (image, 2, &an);
	// The record still held the token from row 1, so a row without a key must clear it actively.
	EXPECT_EQ (an.public_key_token [0], 0);

	// Zeroed so that the text checked below comes from this call alone.
	memset (an.public_key_token, 0, sizeof an.public_key_token);
	orva_assembly_get_assemblyref (image, 3, &an);
	EXPECT_STREQ ((const char *) an.public_key_token, "abababababababab");
	delete image;
}

} // namespace
