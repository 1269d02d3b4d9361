// The loader lock with ownership tracking, and the per-thread loader error.
#include <gtest/gtest.h>

#include <thread>

#include "tests/metadata/double_services.h"
#include "metadata/loader/loader.h"
#include "metadata/runtime/exception.h"

namespace {

// Each test starts and ends with no pending error on its thread. Since the first error of a thread
// is kept, one left by an earlier test would hide what the next test sets.
class LoaderError : public testing::Test {
protected:
	void SetUp () override
	{
		orva_loader_init ();
		orva_loader_clear_error ();
	}
	void TearDown () override { orva_loader_clear_error (); }

	// Turns the pending error into an exception and checks that the conversion also clears it.
	// EXPECT_NE does not stop the function, so the null test is still needed before the
	// conversion. The caller deletes the returned object.
	FakeException *prepare ()
	{
		OrvaLoaderError *e = orva_loader_get_last_error ();
		EXPECT_NE (e, nullptr);
		if (!e)
			return nullptr;
		FakeException *ex = (FakeException *) orva_loader_error_prepare_exception (e);
		EXPECT_EQ (orva_loader_get_last_error (), nullptr);
		return ex;
	}
};

TEST_F (LoaderError, FirstErrorOfAThreadWins)
{
	orva_loader_set_error_type_load ("A.B", "asm1");
	orva_loader_set_error_method_load ("C", "M");
	orva_loader_set_error_bad_image (orvaeg_strdup ("later")); // not taken over, and not leaked
	OrvaLoaderError *e = orva_loader_get_last_error ();
	ASSERT_NE (e, nullptr);
	EXPECT_EQ (e->exception_type, ORVA_EXCEPTION_TYPE_LOAD);
	EXPECT_STREQ (e->class_name, "A.B");
	EXPECT_STREQ (e->assembly_name, "asm1");

	// Errors are per thread.
	OrvaLoaderError *other = (OrvaLoaderError *) 1;
	// The variable other starts as a dummy non-null pointer, so finding null after the join proves
	// that the thread ran and saw no error of its own. Its later set and clear must leave this
	// thread's error in place.
	std::thread ([&] {
		other = orva_loader_get_last_error ();
		orva_loader_set_error_method_load ("X", "Y");
		orva_loader_clear_error ();
	}).join ();
	EXPECT_EQ (other, nullptr);
	EXPECT_EQ (orva_loader_get_last_error (), e);
}

TEST_F (LoaderError, MemberNameIsCopied)
{
	char name [16] = "Frobnicate";
	orva_loader_set_error_method_load ("Some.Class", name);
	// Had the setter kept the pointer, the check would now read "overwritten", which still fits in
	// the 16 bytes.
	strcpy (name, "overwritten");
	EXPECT_STREQ (orva_loader_get_last_error ()->member_name, "Frobnicate");
}

TEST_F (LoaderError, EachKindMapsToItsException)
{
	struct Case {
		std::function<void ()> set;
		const char *kind, *first, *second;
	};
	// A null class must give an empty class name. The pointer value 8 is no real object, and the
	// name expected for it is Fake.Class. The flag of the assembly setter changes only the
	// message.
	const Case cases [] = {
		{ [] { orva_loader_set_error_method_load ("Ns.C", "Run"); }, "System.MissingMethodException", "Ns.C", "Run" },
		{ [] { orva_loader_set_error_field_load (nullptr, "f"); }, "System.MissingFieldException", "", "f" },
		{ [] { orva_loader_set_error_field_load ((OrvaClass *) 8, "g"); }, "System.MissingFieldException", "Fake.Class", "g" },
		{ [] { orva_loader_set_error_type_load ("Ns.T", "lib"); }, "System.TypeLoadException", "Ns.T", "lib" },
		{ [] { orva_loader_set_error_assembly_load ("Dep", FALSE); }, "System.IO.FileNotFoundException",
		        "Could not load file or assembly 'Dep' or one of its dependencies.", "Dep" },
		{ [] { orva_loader_set_error_assembly_load ("Dep", TRUE); }, "System.IO.FileNotFoundException",
		        "Cannot resolve dependency to assembly 'Dep' because it has not been preloaded. When using the "
		        "ReflectionOnly APIs, dependent assemblies must be pre-loaded or loaded on demand through the "
		        "ReflectionOnlyAssemblyResolve event.",
		        "Dep" },
		{ [] { orva_loader_set_error_bad_image (orvaeg_strdup ("broken")); }, "System.BadImageFormatException", "broken",
		        "(null)" },
	};
	testing::internal::CaptureStderr (); // the assembly and type setters trace warnings
	for (const Case &c : cases) {
		c.set ();
		// prepare leaves no error behind, which the next round needs, because a kept error would
		// win over the one its setter records.
		FakeException *ex = prepare ();
		ASSERT_NE (ex, nullptr);
		EXPECT_EQ (ex->kind, c.kind);
		EXPECT_EQ (ex->first, c.first);
		EXPECT_EQ (ex->second, c.second);
		delete ex;
	}
	testing::internal::GetCapturedStderr ();
}

TEST (LoaderLock, OwnershipTracking)
{
	orva_loader_init ();
	orva_loader_lock_track_ownership (TRUE);
	EXPECT_FALSE (orva_loader_lock_is_owned_by_self ());
	orva_loader_lock ();
	// Two locks and one unlock leave a depth of one, so the thread must still own the lock. Only
	// the second unlock gives it up.
	orva_loader_lock ();
	orva_loader_unlock ();
	EXPECT_TRUE (orva_loader_lock_is_owned_by_self ());
	// Starts as true so that a false result can come only from the query made on the other thread.
	bool other_owns = true;
	std::thread ([&] { other_owns = orva_loader_lock_is_owned_by_self (); }).join ();
	EXPECT_FALSE (other_owns);
	orva_loader_unlock ();
	EXPECT_FALSE (orva_loader_lock_is_owned_by_self ());
	// The setting outlasts this test, and OwnershipQueryNeedsTracking relies on it being off.
	orva_loader_lock_track_ownership (FALSE);
}

TEST (LoaderLock, IsRecursiveAndExcludesOtherThreads)
{
	orva_loader_init ();
	orva_loader_lock ();
	orva_loader_lock ();
	std::atomic<bool> entered{ false };
	std::thread t ([&] {
		orva_loader_lock ();
		entered = true;
		orva_loader_unlock ();
	});
	// Gives the thread time to reach the lock. A late start cannot make the next check fail, since
	// entered stays false until the lock is free.
	usleep (50000);
	EXPECT_FALSE (entered.load ());
	orva_loader_unlock ();
	// The second unlock has to come before the join: the thread waits for the lock, so joining
	// while still holding it would hang.
	orva_loader_unlock ();
	t.join ();
	EXPECT_TRUE (entered.load ());
}

TEST (LoaderLock, IfInitedToleratesTheLoaderBeingDown)
{
	orva_loader_init ();
	// The block runs in a child process, so taking the loader down there does not affect the other
	// tests. Exit code 0 means that the setter recorded nothing.
	EXPECT_EXIT (
	        {
		        orva_loader_cleanup ();
		        orva_loader_lock_if_inited ();
		        orva_loader_unlock_if_inited ();
		        orva_loader_set_error_type_load ("A", "B"); // nothing recorded while down
		        exit (orva_loader_get_last_error () == nullptr ? 0 : 1);
	        },
	        testing::ExitedWithCode (0), "");
}

TEST (LoaderLock, OwnershipQueryNeedsTracking)
{
	orva_loader_init ();
	EXPECT_DEATH (orva_loader_lock_is_owned_by_self (), "loader_lock_track_ownership");
}

} // namespace
