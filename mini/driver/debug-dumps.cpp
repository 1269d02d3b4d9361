/*
 * debug-dumps.cpp: developer aids that hand JIT data to outside tools: a method's control-flow
 * graph or dominator tree in the dot language (rendered by dot, shown by gv), and its machine
 * code as an assembler source of bytes, assembled by as and listed by objdump.
 *
 * Every tool is started with an argument list, never through a command interpreter, and every
 * file is a fresh private temporary file that is removed afterwards. Missing tools are not
 * detected: their complaints reach the terminal and the compilation goes on.
 */
#include "mini/passes/ssa-form.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "metadata/loader/image-name.h"
#include "metadata/types/method-records.h"
#include "mini/ir/ir-emit.h"
#include "orvaeg/orvaeg.h"

// Renders compiler state by writing text for an external program and then running that program on
// it. orva_draw_graph picks a graph by draw_options, lets graph_header open the digraph, has a
// recursive emitter print the edges with one nested cluster per loop, and hands the file to dot
// and gv. orva_disassemble_code writes machine code as labelled .byte lines, assembles them and
// lists the object file. Both go through run_tool, which blocks until the program ends. The graphs
// rely on block nesting and loop_blocks being filled in before the call.
enum {
	GRAPH_CFG = 1,
	GRAPH_DTREE = 2,
	GRAPH_CODE = 4,
	GRAPH_SSA = 8,
	GRAPH_OPTCODE = 16
};

// Looks argv[0] up on the search path and waits for the program to exit, ignoring its exit status.
// The wait matters: callers unlink the files they passed as soon as this returns.
static void
run_tool (char **argv)
{
	int pid = 0;
	OrvaegError *error = NULL;
	// DO_NOT_REAP_CHILD leaves the child to the waitpid below; without it there would be no child
	// of ours to wait for.
	if (!orvaeg_g_spawn_async_with_pipes (NULL, argv, NULL,
	            (OrvaegSpawnFlags) (ORVAEG_SPAWN_SEARCH_PATH | ORVAEG_SPAWN_DO_NOT_REAP_CHILD),
	            NULL, NULL, &pid, NULL, NULL, NULL, &error)) {
		if (error)
			orvaeg_g_error_free (error);
		return;
	}
	int status;
	// Only an interrupting signal restarts the wait; any other failure ends the loop.
	while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
		;
}

static gboolean
in_loop (OrvaBasicBlock *header, OrvaBasicBlock *bb)
{
	for (OrvaegList *l = header->loop_blocks; l; l = l->next)
		if (l->data == bb)
			return TRUE;
	return FALSE;
}

static void
color_block (FILE *fp, OrvaBasicBlock *bb)
{
	// Tested before the flags are extracted, since the flag bits of an all-ones value would look
	// like a real region.
	if (bb->region == (guint32) -1)
		return;
	switch (ORVA_REGION_FLAGS (bb->region)) {
	case 0x10:
		fprintf (fp, "BB%d [color=green];\n", bb->block_num);
		break;
	case 0x20:
		fprintf (fp, "BB%d [color=blue];\n", bb->block_num);
		break;
	case 0x40:
	case 0x80:
		fprintf (fp, "BB%d [color=yellow];\n", bb->block_num);
		break;
	default:
		break;
	}
}

// Prints the edges into the blocks of one loop level; h is the loop's header, or NULL for the
// whole method. With header BB3 and body BB4, both at nesting 1, the outer call prints the edges
// into BB3, including the back edge from BB4, and then recurses; the inner call opens cluster_3
// and prints the edges into BB4.
static void
cfg_emit_one_loop_level (OrvaCompile *cfg, FILE *fp, OrvaBasicBlock *h)
{
	int level = h ? h->nesting : 0;
	if (h) {
		// dot draws a box only around subgraphs whose name starts with "cluster", so the prefix
		// has to stay.
		fprintf (fp, "subgraph cluster_%d {\n", h->block_num);
		fprintf (fp, "label=\"loop_%d\"\n", h->block_num);
	}
	for (OrvaBasicBlock *bb = cfg->bb_entry->next_bb; bb; bb = bb->next_bb) {
		color_block (fp, bb);
		if (h && (bb == h || !in_loop (h, bb)))
			continue;
		if (bb->nesting == level) {
			for (int i = 0; i < bb->in_count; i++)
				fprintf (fp, "BB%d -> BB%d;\n", bb->in_bb [i]->block_num, bb->block_num);
		} else if (bb->nesting == level + 1 && bb->loop_blocks) {
			// A nested header's incoming edges are printed here because the recursive call skips
			// its own header. Deeper blocks that head no loop match neither branch and are left to
			// the recursion.
			for (int i = 0; i < bb->in_count; i++)
				fprintf (fp, "BB%d -> BB%d;\n", bb->in_bb [i]->block_num, bb->block_num);
			cfg_emit_one_loop_level (cfg, fp, bb);
		}
	}
	if (h)
		fprintf (fp, "}\n");
}

// Same recursion as cfg_emit_one_loop_level, but each block gets at most one edge, from its
// immediate dominator, and blocks come from the bblocks array.
static void
dtree_emit_one_loop_level (OrvaCompile *cfg, FILE *fp, OrvaBasicBlock *h)
{
	int level = h ? h->nesting : 0;
	if (h) {
		fprintf (fp, "subgraph cluster_%d {\n", h->block_num);
		fprintf (fp, "label=\"loop_%d\"\n", h->block_num);
	}
	for (int i = 1; i < cfg->num_bblocks; i++) {
		OrvaBasicBlock *bb = cfg->bblocks [i];
		if (h && (bb == h || !in_loop (h, bb)))
			continue;
		if (bb->nesting == level) {
			if (bb->idom)
				fprintf (fp, "BB%d -> BB%d;\n", bb->idom->block_num, bb->block_num);
		} else if (bb->nesting == level + 1 && bb->loop_blocks) {
			if (bb->idom)
				fprintf (fp, "BB%d -> BB%d;\n", bb->idom->block_num, bb->block_num);
			dtree_emit_one_loop_level (cfg, fp, bb);
		}
	}
	if (h)
		fprintf (fp, "}\n");
}

// Writes the opening of the digraph and leaves its brace open; the caller prints the closing one
// after the edges.
static void
graph_header (OrvaCompile *cfg, FILE *fp, const char *what)
{
	char *name = orvaeg_strdup (cfg->method->name);
	// A bare dot identifier cannot contain a period, so ".ctor" becomes "_ctor". The change is
	// made on a copy, leaving the method's own name alone.
	for (char *p = name; *p; p++)
		if (*p == '.')
			*p = '_';
	char *full = orva_method_full_name (cfg->method, TRUE);
	fprintf (fp, "digraph %s {\n", name);
	fprintf (fp, "node [fontsize=12.0]\nedge [len=1,color=red]\n");
	fprintf (fp, "label=\"%s for %s\";\n", what, full);
	fprintf (fp, "BB0 [shape=doublecircle];\n");
	fprintf (fp, "BB1 [color=red];\n");
	orvaeg_g_free (full);
	orvaeg_g_free (name);
}

void
orva_draw_graph (OrvaCompile *cfg, int draw_options)
{
	char *path = NULL;
	/* a fresh private file: a fixed name in a shared directory could be a planted link */
	int fd = orvaeg_g_file_open_tmp ("orvagraph-XXXXXX", &path, NULL);
	orvaeg_assert (fd >= 0);
	FILE *fp = fdopen (fd, "w");
	orvaeg_assert (fp);

	switch (draw_options) {
	case GRAPH_CFG:
		graph_header (cfg, fp, "CFG");
		cfg_emit_one_loop_level (cfg, fp, NULL);
		fprintf (fp, "}\n");
		break;
	case GRAPH_DTREE:
		// The idom links mean something only once the dominator pass has run.
		orvaeg_assert ((cfg->comp_done & ORVA_COMP_IDOM));
		graph_header (cfg, fp, "Dominator tree");
		dtree_emit_one_loop_level (cfg, fp, NULL);
		fprintf (fp, "}\n");
		break;
	case GRAPH_CODE:
	case GRAPH_SSA:
	case GRAPH_OPTCODE:
		graph_header (cfg, fp, "CFG");
		for (OrvaBasicBlock *bb = cfg->bb_entry->next_bb; bb; bb = bb->next_bb) {
			if (bb == cfg->bb_exit)
				continue;
			// The reachable flag is consulted only after the reachability pass has set it.
			const char *color = (cfg->comp_done & ORVA_COMP_REACHABILITY) && (bb->flags & BB_REACHABLE) ? "color=red," : "";
			fprintf (fp, "BB%d [%sshape=record,labeljust=l,label=\"{BB%d|", bb->block_num, color, bb->block_num);
			for (OrvaInst *ins = bb->code; ins; ins = ins->next)
				fprintf (fp, "\\n");
			fprintf (fp, "}\"];\n");
		}
		cfg_emit_one_loop_level (cfg, fp, NULL);
		fprintf (fp, "}\n");
		break;
	default:
		break;
	}
	// Closing flushes the buffered text, which dot must find complete in the file.
	fclose (fp);

	char *ps = orvaeg_g_strdup_printf ("%s.ps", path);
	char *dot_argv [] = { (char *) "dot", path, (char *) "-Tps", (char *) "-o", ps, NULL };
	run_tool (dot_argv);
	char *gv_argv [] = { (char *) "gv", ps, NULL };
	run_tool (gv_argv);
	unlink (ps);
	unlink (path);
	orvaeg_g_free (ps);
	orvaeg_g_free (path);
}

void
orva_disassemble_code (OrvaCompile *cfg, guint8 *code, int size, const char *id)
{
	const char *objdump_args = getenv ("ORVA_OBJDUMP_ARGS");
	char *as_file = NULL, *o_file = NULL;
	int fd = orvaeg_g_file_open_tmp (NULL, &as_file, NULL);
	orvaeg_assert (fd >= 0);
	FILE *ofd = fdopen (fd, "w");
	orvaeg_assert (ofd);

	for (int i = 0; id [i]; i++) {
		unsigned char c = (unsigned char) id [i];
		if (i == 0 && isdigit (c))
			fputc ('_', ofd);
		else if (!isalnum (c) || c >= 0x80)
			fputc ('_', ofd);
		else
			fputc (c, ofd);
	}
	fprintf (ofd, ":\n");

	OrvaegHashTable *offsets = NULL;
	if (cfg) {
		fprintf (ofd, ".stabs\t\"\",100,0,0,.Ltext0\n");
		fprintf (ofd, ".stabs\t\"<BB>\",100,0,0,.Ltext0\n");
		fprintf (ofd, ".Ltext0:\n");
		offsets = orvaeg_g_hash_table_new (NULL, NULL);
		// Keyed by native offset, so blocks that share an offset leave just the last one inserted,
		// and one marker is printed there.
		for (OrvaBasicBlock *bb = cfg->bb_entry; bb; bb = bb->next_bb)
			orvaeg_g_hash_table_insert (offsets, GINT_TO_POINTER (bb->native_offset), bb);
	}

	int cindex = 0;
	for (int i = 0; i < size; i++) {
		OrvaBasicBlock *bb = offsets ? (OrvaBasicBlock *) orvaeg_g_hash_table_lookup (offsets, GINT_TO_POINTER (i)) : NULL;
		if (bb) {
			fprintf (ofd, "\n.stabd 68,0,%d\n", bb->block_num);
			cindex = 0;
		}
		// A line holds up to 64 bytes, and a block start resets the count so that its bytes begin
		// a new line. Without blocks, 70 bytes give lines of 64 and 6.
		if (cindex == 0)
			fprintf (ofd, "\n.byte %d", (unsigned int) code [i]);
		else
			fprintf (ofd, ",%d", (unsigned int) code [i]);
		cindex = (cindex + 1) % 64;
	}
	fprintf (ofd, "\n");
	fclose (ofd);
	if (offsets)
		orvaeg_g_hash_table_destroy (offsets);

	// Only the name is wanted here; the descriptor is closed and the assembler writes the file
	// itself.
	int ofd2 = orvaeg_g_file_open_tmp (NULL, &o_file, NULL);
	orvaeg_assert (ofd2 >= 0);
	close (ofd2);

	char *as_argv [] = { (char *) "as", (char *) "--32", as_file, (char *) "-o", o_file, NULL };
	run_tool (as_argv);

	// Text buffered so far must come out ahead of the listing that the child writes.
	fflush (stdout);
	/* the variable's words are options only: they are never read by a command interpreter */
	char **words = objdump_args ? orvaeg_g_strsplit_set (objdump_args, " \t", -1) : NULL;
	int nwords = 0;
	for (int i = 0; words && words [i]; i++)
		nwords++;
	// Four extra slots: objdump, -d, the object file and the terminating NULL.
	char **argv = (char **) orvaeg_malloc0 (sizeof (char *) * (nwords + 4));
	int n = 0;
	argv [n++] = (char *) "objdump";
	argv [n++] = (char *) "-d";
	// Adjacent separators produce empty words, which are dropped. argv borrows the remaining
	// strings, so words is freed only after the tool has finished.
	for (int i = 0; i < nwords; i++)
		if (words [i][0])
			argv [n++] = words [i];
	argv [n++] = o_file;
	argv [n] = NULL;
	run_tool (argv);
	orvaeg_g_free (argv);
	if (words)
		orvaeg_g_strfreev (words);

	unlink (o_file);
	unlink (as_file);
	orvaeg_g_free (o_file);
	orvaeg_g_free (as_file);
}
