/*
 * Turns generated i386 bytes into text or decoded instructions, and runs them under a chosen
 * register state. Decoding goes through a temporary file and the objdump program, whose lines are
 * parsed back into records. Running needs a fixed order: init writes the prologue, the caller
 * appends the body at the code pointer and advances it, finish writes the epilogue, and only then
 * may run be called. The body has to leave ESP as it found it, because the epilogue finds the
 * state pointer through the stack.
 */
#include "x86_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mini/x86/x86-encode.h"

std::string
x86_test_hex (const uint8_t *code, size_t len)
{
	std::string s;
	char buf [4];
	for (size_t i = 0; i < len; i++) {
		snprintf (buf, sizeof buf, i ? " %02x" : "%02x", code [i]);
		s += buf;
	}
	return s;
}

static std::string
collapse_blanks (const std::string &in)
{
	std::string out;
	bool blank = false;
	for (char c : in) {
		if (c == ' ' || c == '\t') {
			blank = true;
			continue;
		}
		// A run of blanks is written only when another character follows, so leading and trailing
		// blanks vanish.
		if (blank && !out.empty ())
			out += ' ';
		blank = false;
		out += c;
	}
	return out;
}

std::vector<X86DecodedInsn>
x86_test_objdump (const uint8_t *code, size_t len)
{
	std::vector<X86DecodedInsn> result;
	char path [] = "/tmp/orva-x86-test-XXXXXX";
	int fd = mkstemp (path);
	if (fd < 0)
		return result;
	bool written = write (fd, code, len) == (ssize_t) len;
	close (fd);
	if (written) {
		std::string cmd = std::string ("objdump -D -b binary -m i386 -M intel --insn-width=16 ") + path;
		FILE *p = popen (cmd.c_str (), "r");
		if (p) {
			char line [512];
			while (fgets (line, sizeof line, p)) {
				/* "   7:\t65 8b 05 f0 ff ff ff      \tmov    eax,..." */
				char *colon = strchr (line, ':');
				char *tab1 = strchr (line, '\t');
				// Instruction lines have a tab right after the colon; objdump's heading lines do
				// not.
				if (!colon || !tab1 || tab1 != colon + 1)
					continue;
				char *end = nullptr;
				unsigned long off = strtoul (line, &end, 16);
				if (end != colon)
					continue;
				char *tab2 = strchr (tab1 + 1, '\t');
				std::string bytes = tab2 ? std::string (tab1 + 1, tab2) : std::string (tab1 + 1);
				std::string text = tab2 ? std::string (tab2 + 1) : std::string ();
				while (!text.empty () && (text.back () == '\n' || text.back () == ' '))
					text.pop_back ();
				X86DecodedInsn insn;
				insn.offset = (uint32_t) off;
				insn.bytes = collapse_blanks (bytes);
				// Each byte prints as two digits with a blank between: "8b 04 24" has 8
				// characters, and (8 + 1) / 3 gives 3.
				insn.length = (uint32_t) (insn.bytes.size () + 1) / 3;
				insn.text = collapse_blanks (text);
				result.push_back (insn);
			}
			pclose (p);
		}
	}
	unlink (path);
	return result;
}

void
x86_test_runner_init (X86TestRunner *runner, size_t size)
{
	void *mem = mmap (nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
	        -1, 0);
	if (mem == MAP_FAILED)
		abort ();
	runner->buffer = (uint8_t *) mem;
	runner->size = size;
	guint8 *code = runner->buffer;
	x86_push_reg (code, X86_EBP);
	x86_push_reg (code, X86_EBX);
	x86_push_reg (code, X86_ESI);
	x86_push_reg (code, X86_EDI);
	// Four pushes take 16 bytes and the return address 4, so the argument is at ESP + 20.
	x86_mov_reg_membase (code, X86_EAX, X86_ESP, 20);
	x86_push_reg (code, X86_EAX); /* the state pointer stays at [esp] around the body */
	for (int r = X86_ECX; r <= X86_EDI; r++)
		if (r != X86_ESP)
			x86_mov_reg_membase (code, r, X86_EAX, 4 * r);
	// EAX is loaded last, since it is the base for the other loads.
	x86_mov_reg_membase (code, X86_EAX, X86_EAX, 0);
	runner->body = code;
	runner->code = code;
}

void
x86_test_runner_finish (X86TestRunner *runner)
{
	guint8 *code = runner->code;
	runner->epilogue = code;
	// The flags are saved before other instructions can change them.
	x86_byte (code, 0x9C); /* pushfd */
	x86_push_reg (code, X86_EAX);
	// The saved EAX is at ESP, the flags at ESP + 4 and the state pointer at ESP + 8.
	x86_mov_reg_membase (code, X86_EAX, X86_ESP, 8);
	for (int r = X86_ECX; r <= X86_EDI; r++)
		if (r != X86_ESP)
			x86_mov_membase_reg (code, X86_EAX, 4 * r, r, 4);
	// ECX is already stored, so it can serve as scratch for the body's EAX and then the flags,
	// which go to offset 32, after eight registers.
	x86_pop_reg (code, X86_ECX);
	x86_mov_membase_reg (code, X86_EAX, 0, X86_ECX, 4);
	x86_pop_reg (code, X86_ECX);
	x86_mov_membase_reg (code, X86_EAX, 32, X86_ECX, 4);
	// Only drops the state pointer from the stack before the saved registers are restored.
	x86_pop_reg (code, X86_EAX);
	x86_pop_reg (code, X86_EDI);
	x86_pop_reg (code, X86_ESI);
	x86_pop_reg (code, X86_EBX);
	x86_pop_reg (code, X86_EBP);
	x86_byte (code, 0xC3);
	runner->code = code;
	__builtin___clear_cache ((char *) runner->buffer, (char *) code);
}

void
x86_test_runner_run (const X86TestRunner *runner, X86TestRegs *regs)
{
	typedef void (*Fn) (X86TestRegs *);
	((Fn) (void *) runner->buffer) (regs);
}

void
x86_test_runner_free (X86TestRunner *runner)
{
	munmap (runner->buffer, runner->size);
	runner->buffer = nullptr;
}
