/* The IL opcode table, instruction decoding and the IL basic-block splitter shared by the JIT,
 * the IL verifier and the disassembler. */
#ifndef ORVA_METADATA_OPCODES_H
#define ORVA_METADATA_OPCODES_H

#include <orvaeg/orvaeg.h>
#include "utils/orva-error.h"

ORVAEG_BEGIN_DECLS

/* Operand kinds, in the order of the standard's operand types. */
typedef enum {
	ORVA_INLINE_NONE = 0,
	ORVA_INLINE_TYPE = 1,
	ORVA_INLINE_FIELD = 2,
	ORVA_INLINE_METHOD = 3,
	ORVA_INLINE_TOK = 4,
	ORVA_INLINE_STRING = 5,
	ORVA_INLINE_SIG = 6,
	ORVA_INLINE_VAR = 7,
	ORVA_SHORT_INLINE_VAR = 8,
	ORVA_INLINE_BRTARGET = 9,
	ORVA_SHORT_INLINE_BRTARGET = 10,
	ORVA_INLINE_SWITCH = 11,
	ORVA_INLINE_R = 12,
	ORVA_SHORT_INLINE_R = 13,
	ORVA_INLINE_I = 14,
	ORVA_SHORT_INLINE_I = 15,
	ORVA_INLINE_I8 = 16,
} OrvaOpcodeArgument;

typedef enum {
	ORVA_FLOW_NEXT = 0,
	ORVA_FLOW_BRANCH = 1,
	ORVA_FLOW_COND_BRANCH = 2,
	ORVA_FLOW_ERROR = 3,
	ORVA_FLOW_CALL = 4,
	ORVA_FLOW_RETURN = 5,
	ORVA_FLOW_META = 6,
} OrvaOpcodeFlow;

typedef enum {
#define ORVA_OPDEF(id, name, argument, flow) id,
#include "metadata/loader/opcode-table.h"
#undef ORVA_OPDEF
	ORVA_CEE_LAST
} OrvaOpcodeEnum;

#ifdef __cplusplus
static_assert (ORVA_CEE_LAST == 313, "opcode numbering");
static_assert (ORVA_CEE_CEQ == 257 && ORVA_CEE_ORVA_ICALL == 293, "opcode numbering");
#endif

/* First number of the 0xFE family and of the wrapper-only 0xF0 family. */
#define ORVA_CEE_PREFIX_FE_BASE 256
#define ORVA_CEE_PREFIX_F0_BASE 293

typedef struct {
	guint8 argument; /* OrvaOpcodeArgument */
	guint8 flow_type; /* OrvaOpcodeFlow */
	guint16 value; /* the row's own number */
} OrvaOpcode;

/* Rows 0 to ORVA_CEE_LAST - 1, then a closing row of zeros. */
extern const OrvaOpcode orva_opcodes [ORVA_CEE_LAST + 1];

/* The mnemonic of an opcode number below ORVA_CEE_LAST (not range-checked). */
const char *orva_opcode_name (int opcode);
/* The opcode number at *ip, or -1 when the instruction's opcode bytes run past end or the
 * bytes name no opcode. For a two-byte opcode *ip is left on its second byte. */
int orva_opcode_value (const guint8 **ip, const guint8 *end);
/* Length of the instruction at ip (opcode, operand, switch table), or -1 when it is invalid or
 * does not fit before end. */
int orva_opcode_size (const guint8 *ip, const guint8 *end);
/* Both at once; *value receives the number (or -1) even when the length is -1. */
int orva_opcode_value_and_size (const guint8 **ip, const guint8 *end, int *value);

/* One IL basic block of the splitter. */
typedef struct _OrvaSimpleBasicBlock OrvaSimpleBasicBlock;
struct _OrvaSimpleBasicBlock {
	OrvaSimpleBasicBlock *next; /* IL order */
	OrvaSimpleBasicBlock *left, *right, *parent; /* red-black tree keyed by start */
	OrvaegSList *successors;
	gint32 start, end; /* [start, end) */
	guint32 colour : 1; /* 1 black, 0 red */
	guint32 dead : 1; /* unreachable from the entry and every handler */
};

typedef struct _OrvaMethod OrvaMethod;

/* The blocks of a method's IL, entry first, or NULL with a not-verifiable error set. */
OrvaSimpleBasicBlock *orva_basic_block_split (OrvaMethod *method, OrvaError *error);
void orva_basic_block_free (OrvaSimpleBasicBlock *bb);

ORVAEG_END_DECLS

#endif
