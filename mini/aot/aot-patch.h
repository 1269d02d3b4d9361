/*
 * aot-patch.h: serialized patches of AOT images (the payload that describes how to compute a GOT
 * slot), a method's patch list, and the sharing of encoded unwind information.
 */
#ifndef ORVA_MINI_AOT_PATCH_H
#define ORVA_MINI_AOT_PATCH_H

#include "mini/aot/aot-codec.h"
#include "mini/ir/jit-core.h"

/* Writes the payload of a patch (its type is written by the caller); returns the end. */
guint8 *encode_patch (OrvaAotCompile *acfg, OrvaJumpInfo *patch_info, guint8 *p);
/* Reads the payload of a patch whose type is already set; FALSE leaves the patch unusable. */
gboolean decode_patch (OrvaAotModule *amodule, OrvaMemPool *mp, OrvaJumpInfo *ji, const guint8 *buf,
        const guint8 **endp);
/* A method's patch list of n GOT slots: records for the slots still empty (others stay zeroed),
 * the slot indexes in *got_slots (heap, the caller frees them). NULL when a patch fails. */
OrvaJumpInfo *load_patch_info (OrvaAotModule *amodule, OrvaMemPool *mp, int n_patches, guint32 **got_slots,
        const guint8 *buf, const guint8 **endp);
/* Offset of encoded unwind information in "unwind_info", added when new. */
guint32 get_unwind_info_offset (OrvaAotCompile *acfg, const guint8 *encoded, guint32 encoded_len);

#endif
