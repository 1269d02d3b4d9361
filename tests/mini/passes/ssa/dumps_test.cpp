// The debug dumps: the dot text of a method's graph, the assembler source of its code, and how
// the outside tools are started (by argument list, on private temporary files). Stand-in tools
// on PATH record their arguments and copy the files they are given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/types/method-records.h"
#include "mini/passes/dominance.h"
#include "mini/passes/ssa-form.h"
#include "tests/mini/passes/local-opts/opt_support.h"
#include "tests/mini/translator_harness.h"

namespace {

// Runs the graph and disassembly dumps, mostly against shell scripts standing in for dot, gv, as
// and objdump, and checks what those scripts recorded. A test creates FakeTools before it calls a
// dump, since the scripts are found through PATH, and then reads back argument lists and input
// copies. The copies are needed because the temporary files are expected to be gone once a dump
// returns. PATH and ORVA_OBJDUMP_ARGS belong to the whole process, so they are put back or unset
// afterwards. A file that cannot be opened reads as empty text.
std::string
slurp (const std::string &path)
{
	std::ifstream in (path);
	std::stringstream ss;
	ss << in.rdbuf ();
	return ss.str ();
}

// Blank lines inside the text are kept and the final newline adds no entry. A tool started without
// arguments still records one blank line, so it differs from a tool with no record.
std::vector<std::string>
lines (const std::string &text)
{
	std::vector<std::string> out;
	std::stringstream ss (text);
	for (std::string l; std::getline (ss, l);)
		out.push_back (l);
	return out;
}

// lstat looks at the name itself, so a link whose target is gone still counts as present.
bool
exists (const std::string &path)
{
	struct stat st;
	return lstat (path.c_str (), &st) == 0;
}

// A directory of stand-in tools first on PATH; each records its arguments in <tool>.args and
// dot and as keep a copy of their input file.
struct FakeTools {
	std::string dir, old_path;
	FakeTools ()
	{
		char tmpl [] = "/tmp/orva-dumps-XXXXXX";
		dir = mkdtemp (tmpl);
		// dot gets its input as the first argument; as gets it second, after --32.
		tool ("dot", "cp \"$1\" \"$D/graph.txt\"");
		tool ("gv", "");
		tool ("as", "cp \"$2\" \"$D/asm.s\"");
		tool ("objdump", "");
		old_path = getenv ("PATH") ? getenv ("PATH") : "";
		// The old path stays behind the new directory because the scripts themselves call cp.
		setenv ("PATH", (dir + ":" + old_path).c_str (), 1);
	}
	~FakeTools ()
	{
		setenv ("PATH", old_path.c_str (), 1);
		std::string cmd = "rm -rf '" + dir + "'";
		EXPECT_EQ (0, system (cmd.c_str ()));
	}
	// The script prints its quoted arguments one to a line, so a word with spaces in it stays a
	// single entry.
	void tool (const char *name, const std::string &body)
	{
		std::string path = dir + "/" + name;
		std::ofstream out (path);
		out << "#!/bin/sh\nD='" << dir << "'\nprintf '%s\\n' \"$@\" > \"$D/" << name << ".args\"\n"
		    << body << "\n";
		out.close ();
		chmod (path.c_str (), 0755);
	}
	std::vector<std::string> args (const char *name) { return lines (slurp (dir + "/" + name + ".args")); }
	std::string file (const char *name) { return slurp (dir + "/" + name); }
	// Clears the records between two dumps in one test; otherwise a tool not started the second
	// time would seem to have run. Names that do not exist are passed over.
	void reset ()
	{
		for (const char *f : { "graph.txt", "asm.s", "dot.args", "gv.args", "as.args", "objdump.args" })
			unlink ((dir + "/" + f).c_str ());
	}
};

// BB2 heads a loop closed by BB3; BB2 holds three instructions.
struct GraphMethod {
	OptMethod m{ "BB0: -> BB1\n"
		     "BB1: -> BB2\n"
		     "br [B2]\n"
		     "BB2: -> BB3 BB4\n"
		     "iconst R8 <- [1]\n"
		     "icompare_imm R8 [0]\n"
		     "int_beq [B3B4]\n"
		     "BB3: -> BB2\n"
		     "br [B2]\n"
		     "BB4:\n" };
	OrvaMethod method{};
	GraphMethod ()
	{
		harness_init_classes ();
		method.klass = harness_class ("N", "C", false);
		method.name = "Foo.Bar";
		// The compile context points at a member of this object, so the object must stay in place
		// while the context is used.
		m.cfg ()->method = &method;
		orva_compile_dominator_info (m.cfg (), ORVA_COMP_DOM | ORVA_COMP_IDOM);
		orva_compute_natural_loops (m.cfg ());
	}
};

TEST (DrawGraph, ControlFlowGraphWithItsLoopCluster)
{
	FakeTools tools;
	GraphMethod g;
	orva_draw_graph (g.m.cfg (), 1);
	std::string text = tools.file ("graph.txt");
	EXPECT_EQ (0u, text.find ("digraph Foo_Bar {\n")) << text;
	EXPECT_NE (std::string::npos, text.find ("BB0 [shape=doublecircle];\nBB1 [color=red];\n"));
	size_t cluster = text.find ("subgraph cluster_2 {\nlabel=\"loop_2\"\n");
	ASSERT_NE (std::string::npos, cluster) << text;
	size_t end = text.find ("}\n", cluster);
	// An edge written inside a subgraph makes dot draw both its nodes in the box. So BB1 -> BB2
	// has to come before the cluster and BB2 -> BB4 after it, or the loop's box would take in
	// blocks outside the loop.
	std::string inside = text.substr (cluster, end - cluster), outside = text.substr (0, cluster);
	EXPECT_NE (std::string::npos, inside.find ("BB2 -> BB3;")) << text;
	EXPECT_NE (std::string::npos, outside.find ("BB1 -> BB2;")) << text;
	EXPECT_NE (std::string::npos, outside.find ("BB3 -> BB2;")) << text;
	EXPECT_EQ (std::string::npos, inside.find ("-> BB2;")) << text;
	EXPECT_NE (std::string::npos, text.substr (end).find ("BB2 -> BB4;")) << text;

	// dot renders the file it was given and gv shows the result; both are gone afterwards
	std::vector<std::string> dot = tools.args ("dot"), gv = tools.args ("gv");
	ASSERT_EQ (4u, dot.size ());
	EXPECT_EQ ("-Tps", dot [1]);
	EXPECT_EQ ("-o", dot [2]);
	EXPECT_EQ (dot [0] + ".ps", dot [3]);
	ASSERT_EQ (1u, gv.size ());
	EXPECT_EQ (dot [3], gv [0]);
	EXPECT_FALSE (exists (dot [0]));
	EXPECT_FALSE (exists (dot [3]));
}

TEST (DrawGraph, CodeKindsDrawRecordsAndOtherKindsAnEmptyFile)
{
	FakeTools tools;
	GraphMethod g;
	orva_draw_graph (g.m.cfg (), 4);
	std::string code = tools.file ("graph.txt");
	// Each of the three instructions in BB2 leaves one line break in the label.
	EXPECT_NE (std::string::npos, code.find ("BB2 [shape=record,labeljust=l,label=\"{BB2|\\n\\n\\n}\"];\n")) << code;
	tools.reset ();
	orva_draw_graph (g.m.cfg (), 8);
	EXPECT_EQ (code, tools.file ("graph.txt"));
	tools.reset ();
	orva_draw_graph (g.m.cfg (), 3);
	// A missing copy would read as empty too, so the check on gv below is what shows that the
	// tools were started.
	EXPECT_EQ ("", tools.file ("graph.txt"));
	EXPECT_EQ (1u, tools.args ("gv").size ()) << "the tools run for an empty graph too";
}

// Puts a link at the fixed name, pointing to a file with known content. The drawing must neither
// write through the link, which would change that content, nor replace it.
TEST (DrawGraph, LinkPlantedAtTheOldFixedNameIsLeftAlone)
{
	const char *fixed = "/tmp/minidtree.graph";
	if (exists (fixed))
		GTEST_SKIP () << fixed << " exists already";
	FakeTools tools;
	std::string victim = tools.dir + "/victim";
	{
		std::ofstream (victim) << "keep";
	}
	if (symlink (victim.c_str (), fixed) != 0)
		GTEST_SKIP () << fixed << " is taken by another run";
	GraphMethod g;
	orva_draw_graph (g.m.cfg (), 1);
	EXPECT_EQ ("keep", slurp (victim));
	struct stat st;
	EXPECT_EQ (0, lstat (fixed, &st));
	EXPECT_TRUE (S_ISLNK (st.st_mode));
	unlink (fixed);
}

std::vector<std::string>
byte_lines (const std::string &src)
{
	std::vector<std::string> out;
	for (const std::string &l : lines (src))
		if (l.rfind (".byte ", 0) == 0)
			out.push_back (l);
	return out;
}

int
values (const std::string &byte_line)
{
	return 1 + (int) std::count (byte_line.begin (), byte_line.end (), ',');
}

TEST (DisassembleCode, SourceOfBytesLinesAndBlockMarks)
{
	FakeTools tools;
	std::vector<guint8> code (130);
	for (size_t i = 0; i < code.size (); i++)
		code [i] = (guint8) i;
	// The leading digit and the dot both become underscores, 1ab.c giving _ab_c, and 130 bytes
	// make lines of 64, 64 and 2 values. Without a compile context there are no blocks to mark, so
	// no .stab lines are expected.
	orva_disassemble_code (nullptr, code.data (), (int) code.size (), "1ab.c");
	std::string src = tools.file ("asm.s");
	EXPECT_EQ (0u, src.find ("_ab_c:\n")) << src;
	std::vector<std::string> b = byte_lines (src);
	ASSERT_EQ (3u, b.size ()) << src;
	EXPECT_EQ (64, values (b [0]));
	EXPECT_EQ (64, values (b [1]));
	EXPECT_EQ (2, values (b [2]));
	EXPECT_EQ (std::string::npos, src.find (".stab"));
	std::vector<std::string> as = tools.args ("as");
	ASSERT_EQ (4u, as.size ());
	EXPECT_EQ ("--32", as [0]);
	EXPECT_EQ ("-o", as [2]);
	std::vector<std::string> od = tools.args ("objdump");
	ASSERT_EQ (2u, od.size ());
	EXPECT_EQ ("-d", od [0]);
	EXPECT_EQ (as [3], od [1]);
	EXPECT_FALSE (exists (as [1]));
	EXPECT_FALSE (exists (as [3]));

	// with a compile context: the second block starts at 10
	tools.reset ();
	OptMethod m ("BB0: -> BB1\nnop\nBB1:\nnop\n");
	m.ir.block (0)->native_offset = 0;
	m.ir.block (1)->native_offset = 10;
	orva_disassemble_code (m.cfg (), code.data (), 20, "M");
	std::vector<std::string> l = lines (tools.file ("asm.s"));
	bool found = false;
	// The block mark breaks off the running line of bytes: a blank line follows, then a new .byte
	// line. Each byte holds its own index, so 10 to 19 shows that the line starts at the second
	// block's offset and ends with the 20 bytes given.
	for (size_t i = 0; i + 2 < l.size (); i++)
		if (l [i] == ".stabd 68,0,1") {
			found = true;
			EXPECT_EQ ("", l [i + 1]);
			EXPECT_EQ (".byte 10,11,12,13,14,15,16,17,18,19", l [i + 2]);
		}
	EXPECT_TRUE (found) << tools.file ("asm.s");
}

// The value is split at spaces and each word reaches objdump as it stands; a shell would have run
// b and expanded $HOME and the backquotes. The words sit between -d and the object file, hence the
// two extra arguments.
TEST (DisassembleCode, ObjdumpWordsAreOptionsNeverCommands)
{
	FakeTools tools;
	guint8 code [2] = { 0x89, 0xd8 };
	struct {
		const char *value;
		std::vector<std::string> words;
	} cases [] = {
		{ "-M intel", { "-M", "intel" } },
		{ "a;b $HOME `x`", { "a;b", "$HOME", "`x`" } },
		{ "", {} },
	};
	for (auto &c : cases) {
		tools.reset ();
		setenv ("ORVA_OBJDUMP_ARGS", c.value, 1);
		orva_disassemble_code (nullptr, code, 2, "f");
		std::vector<std::string> od = tools.args ("objdump");
		ASSERT_EQ (c.words.size () + 2, od.size ()) << c.value;
		EXPECT_EQ ("-d", od [0]);
		for (size_t i = 0; i < c.words.size (); i++)
			EXPECT_EQ (c.words [i], od [i + 1]) << c.value;
	}
	unsetenv ("ORVA_OBJDUMP_ARGS");
}

TEST (DisassembleCode, IntelSyntaxFromTheRealTools)
{
	if (system ("command -v as >/dev/null && command -v objdump >/dev/null") != 0)
		GTEST_SKIP () << "no assembler or disassembler";
	guint8 code [2] = { 0x89, 0xd8 }; // mov eax, ebx
	char out_tmpl [] = "/tmp/orva-dumps-out-XXXXXX";
	int fd = mkstemp (out_tmpl);
	ASSERT_GE (fd, 0);
	setenv ("ORVA_OBJDUMP_ARGS", "-M intel", 1);
	// objdump is a separate process that inherits descriptor 1, so the descriptor itself is
	// swapped. Flushing before each swap sends buffered text to the side it was written for.
	fflush (stdout);
	int saved = dup (1);
	dup2 (fd, 1);
	orva_disassemble_code (nullptr, code, 2, "f");
	fflush (stdout);
	dup2 (saved, 1);
	close (saved);
	close (fd);
	unsetenv ("ORVA_OBJDUMP_ARGS");
	std::string listing = slurp (out_tmpl);
	unlink (out_tmpl);
	// Intel syntax names the destination first; the default AT&T form would put %ebx before %eax
	// and not match.
	EXPECT_NE (std::string::npos, listing.find ("mov    eax,ebx")) << listing;
}

} // namespace
