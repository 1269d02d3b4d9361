// Helpers of the file-layer tests: a scratch directory, UTF-16 names, file contents.
#pragma once

#include <string>
#include <vector>

#include "io-layer/wapi-io-private.h"
#include "wapi_test_support.h"

// A fresh directory under /tmp, removed with everything in it at the end of the test.
struct ScratchDir {
	std::string path;
	ScratchDir ();
	~ScratchDir ();
	std::string operator/ (const std::string &name) const { return path + "/" + name; }
};

// UTF-16 form of a UTF-8 (ASCII) path, NUL-terminated.
typedef std::basic_string<gunichar2> WStr;
WStr u16 (const std::string &s);
void write_text (const std::string &path, const std::string &text);
std::string read_text (const std::string &path);
bool exists (const std::string &path);

// Sets the path-portability mode for the life of the object.
struct PortabilityMode {
	gint saved;
	explicit PortabilityMode (gint mode);
	~PortabilityMode ();
};

// A file-layer test: the layer's fixture plus a scratch directory; it also checks that no
// file-share record is left behind.
struct IoTest : WapiTest {
	ScratchDir dir;
	guint32 shares_before = 0;
	void SetUp () override;
	void TearDown () override;
};
