// Images for the verifier's passes: the loader tests' builder with a module type (the table pass
// wants one TypeDef row), opened with verify-all on; a refusal is read back as the head message
// that the loader put into its error.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/loader/image.h"
#include "metadata/loader/loader-error.h"
#include "metadata/loader/loader.h"
#include "metadata/loader/metadata-internals.h"
#include "metadata/verifier/verify-internals.h"
#include "tests/metadata/pe_builder.h"

namespace vtest {

inline void
verify_on ()
{
	static bool once = [] {
		orva_loader_init ();
		orva_images_init ();
		orva_verifier_enable_verify_all ();
		return true;
	}();
	(void) once;
}

inline petest::Builder
base_builder ()
{
	petest::Builder b;
	b.tables [0x02] = { { 0, b.add_string ("<Module>"), 0, 0, 1, 1 } };
	return b;
}

struct Outcome {
	bool loaded = false;
	int status = 0;
	std::string head; // the head message of the refusal
};

inline std::string
head_of (OrvaegSList *list)
{
	return list ? ((OrvaVerifyInfo *) list->data)->message : "";
}

inline Outcome
open_bytes (const std::vector<uint8_t> &d)
{
	verify_on ();
	orva_loader_clear_error ();
	OrvaImageOpenStatus st = ORVA_IMAGE_OK;
	OrvaImage *img = orva_image_open_from_data_with_name ((char *) d.data (), (guint32) d.size (), TRUE, &st, FALSE,
	        "verify-case.dll");
	Outcome o;
	o.status = st;
	if (img) {
		o.loaded = true;
		orva_image_close (img);
		return o;
	}
	OrvaLoaderError *e = orva_loader_get_last_error ();
	std::string msg = e && e->msg ? e->msg : "";
	const std::string prefix = "Could not load image verify-case.dll: ";
	o.head = msg.compare (0, prefix.size (), prefix) == 0 ? msg.substr (prefix.size ()) : msg;
	orva_loader_clear_error ();
	return o;
}

// The CLI pass alone, over an image whose PE part the loader has read (from a file of the bytes):
// for headers the pass lets through and the loader refuses afterwards.
inline std::string
cli_pass_head (const std::vector<uint8_t> &d)
{
	verify_on ();
	char path [] = "/tmp/orva-verify-cli-XXXXXX";
	int fd = mkstemp (path);
	EXPECT_GE (fd, 0);
	EXPECT_EQ (write (fd, d.data (), d.size ()), (ssize_t) d.size ());
	close (fd);
	OrvaImageOpenStatus st;
	OrvaImage *img = orva_pe_file_open (path, &st);
	unlink (path);
	EXPECT_NE (img, nullptr);
	if (!img)
		return "(PE part refused)";
	OrvaegSList *list = NULL;
	gboolean ok = orva_verifier_verify_cli_data (img, &list);
	std::string head = head_of (list);
	EXPECT_EQ (!ok, !head.empty ());
	orva_free_verify_list (list);
	orva_image_close (img);
	return head;
}

// Every message of the table pass, newest first, over an image the loader has read without it.
inline std::vector<std::string>
table_pass_messages (const std::vector<uint8_t> &d)
{
	verify_on ();
	char path [] = "/tmp/orva-verify-tables-XXXXXX";
	int fd = mkstemp (path);
	EXPECT_GE (fd, 0);
	EXPECT_EQ (write (fd, d.data (), d.size ()), (ssize_t) d.size ());
	close (fd);
	OrvaImageOpenStatus st;
	OrvaImage *img = orva_pe_file_open (path, &st);
	unlink (path);
	std::vector<std::string> out;
	EXPECT_NE (img, nullptr);
	if (!img)
		return out;
	// The loader's own index check may refuse the rows afterwards; the tables are laid out by then.
	orva_image_load_cli_data (img);
	EXPECT_NE (img->tables_base, nullptr);
	OrvaegSList *list = NULL;
	gboolean ok = img->tables_base && orva_verifier_verify_table_data (img, &list);
	for (OrvaegSList *l = list; l; l = l->next) {
		OrvaVerifyInfo *info = (OrvaVerifyInfo *) l->data;
		EXPECT_EQ (info->status, 1);
		EXPECT_EQ (info->exception_type, 3);
		out.push_back (info->message);
	}
	EXPECT_EQ (!ok, !out.empty ());
	orva_free_verify_list (list);
	orva_image_close (img);
	return out;
}

// Grows the image's only section by `size` zero bytes (raw and virtual size alike) and answers the
// file offset and RVA of the new room.
struct Room {
	uint32_t offset;
	uint32_t rva;
};

inline Room
add_room (std::vector<uint8_t> &d, const petest::Layout &l, uint32_t size)
{
	uint32_t raw_size = petest::get32 (d, l.section_table + 16);
	Room r { l.section_raw + raw_size, l.section_rva + raw_size };
	d.resize (d.size () + size, 0);
	petest::put32 (d, l.section_table + 8, raw_size + size);
	petest::put32 (d, l.section_table + 16, raw_size + size);
	return r;
}

// File offset of data directory `index` of the optional header.
inline uint32_t
data_dir (const petest::Layout &l, int index)
{
	return l.pe_offset + 24 + 96 + index * 8;
}

} // namespace vtest
