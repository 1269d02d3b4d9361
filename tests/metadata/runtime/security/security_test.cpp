// Identity and principals from the user and group databases, key-pair file protection by mode,
// and the Authenticode query.
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/metadata/icalls/internal-calls/icall_test_support.h"

extern "C" {
// A token is not a real handle here: the pointer value itself carries the uid, and group ids are
// passed the same way.
gpointer ves_icall_System_Security_Principal_WindowsIdentity_GetCurrentToken (void);
OrvaString *ves_icall_System_Security_Principal_WindowsIdentity_GetTokenName (gpointer);
gpointer ves_icall_System_Security_Principal_WindowsIdentity_GetUserToken (OrvaString *);
OrvaArray *ves_icall_System_Security_Principal_WindowsIdentity_GetRoles (gpointer);
OrvaBoolean ves_icall_System_Security_Principal_WindowsImpersonationContext_CloseToken (gpointer);
gpointer ves_icall_System_Security_Principal_WindowsImpersonationContext_DuplicateToken (gpointer);
OrvaBoolean ves_icall_System_Security_Principal_WindowsImpersonationContext_SetCurrentToken (gpointer);
OrvaBoolean ves_icall_System_Security_Principal_WindowsImpersonationContext_RevertToSelf (void);
OrvaBoolean ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupId (gpointer, gpointer);
OrvaBoolean ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupName (gpointer, OrvaString *);
OrvaBoolean ves_icall_Orva_Security_Cryptography_KeyPairPersistence_CanSecure (OrvaString *);
OrvaBoolean ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsMachineProtected (OrvaString *);
OrvaBoolean ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsUserProtected (OrvaString *);
OrvaBoolean ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectMachine (OrvaString *);
OrvaBoolean ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectUser (OrvaString *);
OrvaBoolean ves_icall_System_Security_Policy_Evidence_IsAuthenticodePresent (OrvaObject *);
}

namespace {

using icall_doubles::utf8;

// A string as the calls read it: length and UTF-16 units.
OrvaString *
str (const std::string &text)
{
	// The length comes from the std::string, so a NUL inside the text is kept. One extra zeroed
	// unit ends the string. Bytes are widened one by one without sign extension, which suits ASCII
	// text; a multi-byte UTF-8 character would become several units.
	OrvaString *s = (OrvaString *) calloc (1, sizeof (OrvaString) + 2 * (text.size () + 1));
	s->length = (gint32) text.size ();
	for (size_t i = 0; i < text.size (); ++i)
		s->chars [i] = (guint8) text [i];
	return s;
}

// The cast through gssize extends the sign to the full pointer width, so on a 64-bit system the
// value cannot equal a token made from a 32-bit uid.
const gpointer invalid_token = (gpointer) (gssize) -2;
// A uid and a gid that no database on a test machine has.
const guint unknown_id = 0x7ffff0f0;

// The name is returned as a copy because getpwuid hands out storage that the next lookup may
// overwrite. A uid without an entry gives an empty string.
std::string
own_name ()
{
	struct passwd *p = getpwuid (geteuid ());
	return p ? p->pw_name : "";
}

TEST (SecurityIdentity, CurrentTokenAndItsName)
{
	NEED_CORLIB ();
	gpointer token = ves_icall_System_Security_Principal_WindowsIdentity_GetCurrentToken ();
	// The token is the effective uid, not the real one, so the two would differ in a set-uid
	// process.
	EXPECT_EQ (GPOINTER_TO_UINT (token), (guint) geteuid ());
	EXPECT_EQ (utf8 (ves_icall_System_Security_Principal_WindowsIdentity_GetTokenName (token)), own_name ());
	if (geteuid () == 0) {
		EXPECT_EQ (own_name (), "root");
	}
	EXPECT_EQ (utf8 (ves_icall_System_Security_Principal_WindowsIdentity_GetTokenName (GUINT_TO_POINTER (unknown_id))), "");
}

TEST (SecurityIdentity, UserTokens)
{
	EXPECT_EQ (ves_icall_System_Security_Principal_WindowsIdentity_GetUserToken (str (own_name ())),
	        GUINT_TO_POINTER ((guint) geteuid ()));
	EXPECT_EQ (ves_icall_System_Security_Principal_WindowsIdentity_GetUserToken (str ("no-such-user-here")), invalid_token);
	// A name with a NUL inside names nobody, not the user before the NUL.
	EXPECT_EQ (ves_icall_System_Security_Principal_WindowsIdentity_GetUserToken (str (own_name () + std::string (1, '\0') + "x")),
	        invalid_token);
}

TEST (SecurityIdentity, RolesAreEmptyWithAWarning)
{
	NEED_CORLIB ();
	// Capture starts before the call and is collected before the first assertion, so a failing
	// check cannot leave stderr redirected.
	testing::internal::CaptureStderr ();
	OrvaArray *roles = ves_icall_System_Security_Principal_WindowsIdentity_GetRoles (
	        ves_icall_System_Security_Principal_WindowsIdentity_GetCurrentToken ());
	std::string err = testing::internal::GetCapturedStderr ();
	ASSERT_NE (roles, nullptr);
	EXPECT_EQ (roles->max_length, 0u);
	EXPECT_NE (err.find ("WindowsIdentity._GetRoles should never be called on POSIX"), std::string::npos) << err;
}

TEST (SecurityIdentity, ImpersonationOnlyOfTheOwnUser)
{
	gpointer self = GUINT_TO_POINTER ((guint) geteuid ());
	EXPECT_TRUE (ves_icall_System_Security_Principal_WindowsImpersonationContext_SetCurrentToken (self));
	// This must be refused even when the tests run as root, where the kernel would permit the
	// switch. The check after it makes sure the refused call left the effective uid alone.
	EXPECT_FALSE (ves_icall_System_Security_Principal_WindowsImpersonationContext_SetCurrentToken (
	        GUINT_TO_POINTER (unknown_id)));
	EXPECT_EQ (geteuid (), GPOINTER_TO_UINT (self));
	EXPECT_TRUE (ves_icall_System_Security_Principal_WindowsImpersonationContext_RevertToSelf ());
	EXPECT_TRUE (ves_icall_System_Security_Principal_WindowsImpersonationContext_CloseToken (self));
	EXPECT_EQ (ves_icall_System_Security_Principal_WindowsImpersonationContext_DuplicateToken (self), self);
}

TEST (SecurityPrincipal, GroupMembership)
{
	gpointer self = GUINT_TO_POINTER ((guint) geteuid ());
	struct passwd *p = getpwuid (geteuid ());
	ASSERT_NE (p, nullptr);
	gid_t primary = p->pw_gid;
	struct group *g = getgrgid (primary);
	ASSERT_NE (g, nullptr);
	// The name is copied before the group database is walked below, since getgrent may reuse the
	// storage behind g.
	std::string primary_name = g->gr_name;
	// The primary group counts whatever its member list says (empty for root's group here).
	EXPECT_TRUE (ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupId (self, GUINT_TO_POINTER (primary)));
	EXPECT_TRUE (ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupName (self, str (primary_name)));

	// A group that neither is the primary one nor lists the user.
	std::string user = p->pw_name;
	std::string other;
	gid_t other_gid = 0;
	// Walks the group database for the first entry that is neither the primary group nor lists the
	// user. Name and gid are copied out before the walk is closed.
	setgrent ();
	while (struct group *e = getgrent ()) {
		bool listed = false;
		for (char **m = e->gr_mem; *m; ++m)
			listed = listed || user == *m;
		if (e->gr_gid != primary && !listed) {
			other = e->gr_name;
			other_gid = e->gr_gid;
			break;
		}
	}
	endgrent ();
	// On a machine where the user belongs to all listed groups there is no candidate, and these
	// two checks are left out.
	if (!other.empty ()) {
		EXPECT_FALSE (ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupId (self, GUINT_TO_POINTER (other_gid)));
		EXPECT_FALSE (ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupName (self, str (other)));
	}
	EXPECT_FALSE (ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupId (self, GUINT_TO_POINTER (unknown_id)));
	EXPECT_FALSE (ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupName (self, str ("no-such-group-here")));
	// A user that does not exist is in no group.
	EXPECT_FALSE (ves_icall_System_Security_Principal_WindowsPrincipal_IsMemberOfGroupId (GUINT_TO_POINTER (unknown_id),
	        GUINT_TO_POINTER (primary)));
}

// Gives each test its own new directory and removes it with its contents afterwards, so files from
// one test cannot affect the next.
struct KeyPairFiles : testing::Test {
	std::string dir;
	void SetUp () override
	{
		// mkdtemp writes the final name into the template, so this must be a writable array and
		// not a pointer to a literal.
		char tmpl [] = "/tmp/orva-keypair-XXXXXX";
		dir = mkdtemp (tmpl);
	}
	void TearDown () override { (void) !system (("rm -rf " + dir).c_str ()); }
	std::string file (const std::string &name, mode_t mode)
	{
		std::string path = dir + "/" + name;
		FILE *f = fopen (path.c_str (), "w");
		fclose (f);
		// The mode is set with chmod after creation because the umask would otherwise take bits
		// away from it.
		chmod (path.c_str (), mode);
		return path;
	}
	static mode_t mode_of (const std::string &path)
	{
		struct stat st;
		// Masks off the file type and keeps the permission bits. A failed stat gives a value that
		// equals none of the expected modes.
		return stat (path.c_str (), &st) == 0 ? st.st_mode & 07777 : (mode_t) -1;
	}
};

TEST_F (KeyPairFiles, ProtectionByMode)
{
	// User protection allows group and others nothing, machine protection only forbids them to
	// write. So 0640 fails the first test for its group read but passes the second, while 0602
	// fails both because others may write.
	struct Case {
		mode_t mode;
		bool user, machine;
	} cases [] = { { 0600, true, true }, { 0640, false, true }, { 0644, false, true }, { 0664, false, false }, { 0602, false, false } };
	for (const Case &c : cases) {
		SCOPED_TRACE (c.mode);
		std::string path = file ("k" + std::to_string (c.mode), c.mode);
		EXPECT_EQ (ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsUserProtected (str (path)), c.user);
		EXPECT_EQ (ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsMachineProtected (str (path)), c.machine);
	}
	// A file that does not exist counts as unprotected rather than raising an error.
	std::string missing = dir + "/missing";
	EXPECT_FALSE (ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsUserProtected (str (missing)));
	EXPECT_FALSE (ves_icall_Orva_Security_Cryptography_KeyPairPersistence_IsMachineProtected (str (missing)));
	EXPECT_TRUE (ves_icall_Orva_Security_Cryptography_KeyPairPersistence_CanSecure (str (dir)));
}

TEST_F (KeyPairFiles, ProtectSetsTheModes)
{
	// Directories get the execute bits they need to be entered, so user protection gives 0700
	// where a file gets 0600, and machine protection 0755 where a file gets 0644.
	struct Case {
		bool directory, user;
		mode_t expected;
	} cases [] = { { false, true, 0600 }, { true, true, 0700 }, { false, false, 0644 }, { true, false, 0755 } };
	int n = 0;
	for (const Case &c : cases) {
		std::string path = dir + "/p" + std::to_string (n++);
		if (c.directory)
			mkdir (path.c_str (), 0777);
		else
			file (path.substr (dir.size () + 1), 0666);
		// Starting from 0777 means the call has to remove bits in each case, and neither the umask
		// nor the mode used at creation can influence the result.
		chmod (path.c_str (), 0777);
		OrvaBoolean ok = c.user ? ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectUser (str (path)) : ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectMachine (str (path));
		EXPECT_TRUE (ok) << path;
		EXPECT_EQ (mode_of (path), c.expected) << path;
	}
	EXPECT_FALSE (ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectUser (str (dir + "/missing")));
	EXPECT_FALSE (ves_icall_Orva_Security_Cryptography_KeyPairPersistence_ProtectMachine (str (dir + "/missing")));
}

// An Assembly object: the header, then the runtime's assembly record.
struct AssemblyObject {
	// The header comes first, so the address of this member is also the address of the whole
	// object, and the call can reach the assembly pointer behind it.
	OrvaObject object;
	OrvaAssembly *assembly;
	OrvaObject *holder;
};

TEST (SecurityEvidence, NoAuthenticodeInOurAssemblies)
{
	NEED_FIXTURE ();
	EXPECT_FALSE (ves_icall_System_Security_Policy_Evidence_IsAuthenticodePresent (NULL));
	for (OrvaImage *image : { icall_tests::corlib (), icall_tests::fixture () }) {
		AssemblyObject a = {};
		a.assembly = orva_image_get_assembly (image);
		ASSERT_NE (a.assembly, nullptr);
		EXPECT_FALSE (ves_icall_System_Security_Policy_Evidence_IsAuthenticodePresent (&a.object));
	}
	// An assembly record without an image must give false instead of being followed to a null
	// image.
	OrvaAssembly imageless = {};
	AssemblyObject a = {};
	a.assembly = &imageless;
	EXPECT_FALSE (ves_icall_System_Security_Policy_Evidence_IsAuthenticodePresent (&a.object));
}

} // namespace
