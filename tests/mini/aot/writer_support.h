/*
 * writer_support.h: what the writer's and the synthetic image's tests share: a private temporary
 * folder, running the host's binutils and compiler from an argument vector, and the section
 * contents that `objdump -s` prints.
 */
#ifndef ORVA_TESTS_MINI_AOT_WRITER_SUPPORT_H
#define ORVA_TESTS_MINI_AOT_WRITER_SUPPORT_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

/* A folder of its own under $TMPDIR (or /tmp), removed with everything in it. */
struct WriterTmpDir {
	std::string path;
	WriterTmpDir ();
	~WriterTmpDir ();
	std::string file (const char *name) const { return path + "/" + name; }
};

/* Runs a host program (searched in PATH) with the arguments; its standard output and error
 * together go to *output. Answers the exit status, -1 when it did not start or was killed. */
int writer_run_tool (const std::vector<std::string> &argv, std::string *output);

/* The bytes of every section that `objdump -s` shows, by section name ("" on failure). */
std::map<std::string, std::vector<uint8_t>> writer_objdump_sections (const std::string &object, std::string *error);

std::string writer_read_file (const std::string &path);

std::vector<uint8_t> writer_bytes (std::initializer_list<int> values);

#endif
