/*
 * aot_reader: opens an AOT image with dlopen and prints what its file-info record and tables hold,
 * one "key value" line each, with addresses as offsets from the image's load base so that a
 * checker can match them against `nm`. The tables are read with the format's own readers.
 *
 * Usage: aot_reader IMAGE.so
 */
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

#include "mini/aot/aot-codec.h"
#include "mini/aot/aot-format.h"

#ifdef ORVA_ASAN
/* The leak checker stops the process through ptrace, which the emulator does not offer. */
extern "C" const char *
__asan_default_options (void)
{
	return "detect_leaks=0";
}
#endif

namespace {

uintptr_t base;

unsigned long
off (const void *p)
{
	return p ? (unsigned long) ((uintptr_t) p - base) : 0;
}

void
print_bytes (const char *key, const guint8 *p, int n)
{
	printf ("%s", key);
	for (int i = 0; i < n; i++)
		printf (" %02x", p [i]);
	printf ("\n");
}

} // namespace

int
main (int argc, char **argv)
{
	if (argc != 2) {
		fprintf (stderr, "usage: aot_reader IMAGE.so\n");
		return 2;
	}
	void *h = dlopen (argv [1], RTLD_NOW | RTLD_LOCAL);
	if (!h) {
		fprintf (stderr, "dlopen: %s\n", dlerror ());
		return 1;
	}
	OrvaAotFileInfo *info = (OrvaAotFileInfo *) dlsym (h, ORVA_AOT_SYM_FILE_INFO_NAME);
	if (!info) {
		fprintf (stderr, "no %s\n", ORVA_AOT_SYM_FILE_INFO_NAME);
		return 1;
	}
	struct link_map *map = NULL;
	dlinfo (h, RTLD_DI_LINKMAP, &map);
	base = (uintptr_t) map->l_addr;

	printf ("file_info %lu\n", off (info));
	printf ("version %d\n", info->version);
	printf ("flags %d\n", info->flags);
	printf ("got %lu\n", off (info->got));
	printf ("got_size %d\n", info->got_size);
	printf ("plt_got_offset_base %d\n", info->plt_got_offset_base);
	printf ("plt_size %d\n", info->plt_size);
	printf ("nmethods %d\n", info->nmethods);
	printf ("methods %lu\n", off (info->methods));
	printf ("methods_end %lu\n", off (info->methods_end));
	printf ("plt %lu\n", off (info->plt));
	printf ("plt_end %lu\n", off (info->plt_end));
	printf ("method_addresses %lu\n", off (info->method_addresses));
	printf ("double_align %d\nlong_align %d\ngeneric_tramp_num %d\n", info->double_align, info->long_align,
	        info->generic_tramp_num);
	for (int k = 0; k < ORVA_AOT_TRAMP_NUM; k++)
		printf ("trampolines %d %d %d %d\n", k, info->num_trampolines [k], info->trampoline_got_offset_base [k],
		        info->trampoline_size [k]);
	printf ("specific_trampolines %lu\n", off (info->specific_trampolines));
	printf ("assembly_name %s\n", (const char *) info->assembly_name);
	printf ("runtime_version %s\n", *(const char *) info->runtime_version ? (const char *) info->runtime_version : "-");
	printf ("gc_name %s\n", (const char *) info->blob + info->gc_name_index);
	print_bytes ("methods_head", (const guint8 *) info->methods, ORVA_AOT_METHODS_HEAD);

	/* Per method index: the call target of method_addresses, the method-info record's first byte
	 * (0: no class to initialise) or "-" without code, the exception-info record's offset and flags. */
	const guint8 *blob = (const guint8 *) info->blob;
	for (int i = 0; i < info->nmethods; i++) {
		const guint8 *call = (const guint8 *) info->method_addresses + i * ORVA_AOT_CALL_SIZE;
		guint8 *target = orva_aot_read_call (call);
		guint32 mi = orva_aot_offset_table_get ((const guint8 *) info->method_info_offsets, (guint32) i);
		guint32 ei = orva_aot_offset_table_get ((const guint8 *) info->ex_info_offsets, (guint32) i);
		guint32 ex_flags = ei ? decode_value (blob + ei, NULL) : 0;
		if (mi)
			printf ("method %d %lu info %02x ex %u %u\n", i, off (target), blob [mi], ei, ex_flags);
		else
			printf ("method %d %lu info - ex %u %u\n", i, off (target), ei, ex_flags);
	}

	/* Unbox trampolines: index, the stub's offset and its first six bytes. */
	for (const guint8 *p = (const guint8 *) info->unbox_trampolines; p < (const guint8 *) info->unbox_trampolines_end;
	        p += 4 + ORVA_AOT_CALL_SIZE) {
		gint32 index;
		memcpy (&index, p, 4);
		guint8 *ut = orva_aot_read_call (p + 4);
		gint32 disp;
		memcpy (&disp, ut + 6, 4);
		printf ("unbox %d %lu target %lu", index, off (ut), off (ut + 10 + disp));
		print_bytes ("", ut, 6);
	}

	/* Class info: the first five bytes of each TypeDef row's record (FF x5: unencodable). */
	const guint8 *cio = (const guint8 *) info->class_info_offsets;
	guint32 nclasses;
	memcpy (&nclasses, cio, 4);
	for (guint32 r = 0; r < nclasses; r++) {
		guint32 o = orva_aot_offset_table_get (cio, r);
		char key [32];
		snprintf (key, sizeof key, "class %u", r + 1);
		print_bytes (key, blob + o, 5);
	}
	return 0;
}
