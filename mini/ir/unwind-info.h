/*
 * unwind-info.h: unwind programs of generated code. The back end records its prolog as a list
 * of ops; they are encoded as a DWARF call-frame instruction stream, interned in one global
 * cache (a compiled method keeps a 16-bit index) and interpreted during stack walks.
 */
#ifndef ORVA_MINI_UNWIND_INFO_H
#define ORVA_MINI_UNWIND_INFO_H

#include "mini/ir/compile-context.h"
#include "metadata/runtime/jit-info.h"

typedef struct _OrvaJitInfo OrvaJitInfo;

/* Call-frame opcodes. */
enum {
	DW_CFA_advance_loc = 0x40,
	DW_CFA_offset = 0x80,
	DW_CFA_restore = 0xc0,
	DW_CFA_nop = 0x00,
	DW_CFA_set_loc = 0x01,
	DW_CFA_advance_loc1 = 0x02,
	DW_CFA_advance_loc2 = 0x03,
	DW_CFA_advance_loc4 = 0x04,
	DW_CFA_offset_extended = 0x05,
	DW_CFA_same_value = 0x08,
	DW_CFA_remember_state = 0x0a,
	DW_CFA_restore_state = 0x0b,
	DW_CFA_def_cfa = 0x0c,
	DW_CFA_def_cfa_register = 0x0d,
	DW_CFA_def_cfa_offset = 0x0e,
	DW_CFA_offset_extended_sf = 0x11,
	/* position = first mark location - start of code */
	DW_CFA_orva_advance_loc = 0x1c
};

/* Hardware register number of the instruction pointer in unwind ops and register arrays. */
#define ORVA_UNWIND_IP_REG 8
#define ORVA_UNWIND_NUM_REGS 9
/* Encoded programs stay below this many bytes. */
#define ORVA_UNWIND_MAX_PROGRAM 4096

/* One recorded unwind step. */
typedef struct {
	guint8 op;
	guint16 reg; /* hardware register, 8 = instruction pointer */
	gint32 val; /* CFA offset, or a save slot's offset from the CFA */
	guint32 when; /* code offset at which the op takes effect */
} OrvaUnwindOp;

ORVAEG_BEGIN_DECLS

OrvaUnwindOp *orva_create_unwind_op (int when, int op, int reg, int val);
void orva_emit_unwind_op (OrvaCompile *cfg, int when, int op, int reg, int val);

guint8 *orva_unwind_ops_encode (OrvaegSList *unwind_ops, guint32 *out_len);
void orva_print_unwind_info (const guint8 *unwind_info, int unwind_info_len);
void orva_unwind_frame (const guint8 *unwind_info, guint32 unwind_info_len, guint8 *start_ip, guint8 *end_ip,
        guint8 *ip, guint8 **mark_locations, gsize *regs, int nregs, gsize **save_locations,
        int save_locations_len, guint8 **out_cfa);

void orva_unwind_init (void);
void orva_unwind_cleanup (void);
guint32 orva_cache_unwind_info (const guint8 *unwind_info, guint32 unwind_info_len);
guint8 *orva_get_cached_unwind_info (guint32 index, guint32 *unwind_info_len);
guint8 *orva_jinfo_get_unwind_info (OrvaJitInfo *ji, guint32 *unwind_info_len);
/* orva_unwind_frame for the code of ji at ip, from its cached program's rows (decoded on first
 * use). */
void orva_jinfo_unwind_frame (OrvaJitInfo *ji, guint8 *ip, gsize *regs, int nregs, gsize **save_locations,
        int save_locations_len, guint8 **out_cfa);
/* The sum over the cache's entries of their length + 4 ("Unwind info size"). */
extern gint32 unwind_info_size;

int orva_unwind_get_dwarf_data_align (void);
int orva_unwind_get_dwarf_pc_reg (void);
int orva_hw_reg_to_dwarf_reg (int reg);
int orva_dwarf_reg_to_hw_reg (int reg);
OrvaegSList *orva_unwind_get_cie_program (void);
/* One standard frame description entry: a new buffer with its CIE's initial program followed by
 * its own, the code range it covers, and the exception table and `this' location its LSDA
 * gives (the clause and type-info arrays are new heap blocks). */
guint8 *orva_unwind_decode_fde (guint8 *fde, guint32 *out_len, guint32 *code_len, OrvaJitExceptionInfo **ex_info,
        guint32 *ex_info_len, gpointer **type_info, int *this_reg, int *this_offset);

ORVAEG_END_DECLS

#endif
