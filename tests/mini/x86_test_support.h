/*
 * Support for tests of generated i386 code: decoding bytes with the host's objdump and
 * running them in an executable buffer with a chosen register state.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* "8b 04 24" */
std::string x86_test_hex (const uint8_t *code, size_t len);

struct X86DecodedInsn {
	uint32_t offset;
	uint32_t length;
	std::string bytes; /* as objdump prints them */
	std::string text; /* Intel syntax, blanks collapsed: "mov eax,DWORD PTR [esp]" */
};

/* Decodes with `objdump -D -b binary -m i386 -M intel`; an empty result means objdump failed. */
std::vector<X86DecodedInsn> x86_test_objdump (const uint8_t *code, size_t len);

/* Register state in and out of x86_test_run; indexes are hardware numbers (ESP unused). */
struct X86TestRegs {
	uint32_t r [8];
	uint32_t eflags;
};

enum {
	X86_TEST_CF = 1u << 0,
	X86_TEST_ZF = 1u << 6,
	X86_TEST_SF = 1u << 7,
	X86_TEST_OF = 1u << 11,
};

/* An executable buffer holding one callable function: a prologue that loads the registers
 * (EBP included) from an X86TestRegs, the code under test, which the caller appends at
 * `code`, and an epilogue that stores them back, with the flags. */
struct X86TestRunner {
	uint8_t *buffer;
	size_t size;
	uint8_t *body; /* first byte of the code under test */
	uint8_t *code; /* append position */
	uint8_t *epilogue; /* first byte after the code under test, once finished */
};

void x86_test_runner_init (X86TestRunner *runner, size_t size = 65536);
void x86_test_runner_finish (X86TestRunner *runner);
void x86_test_runner_run (const X86TestRunner *runner, X86TestRegs *regs);
void x86_test_runner_free (X86TestRunner *runner);
