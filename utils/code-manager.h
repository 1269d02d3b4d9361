// Executable memory for generated code, carved from chunks with a bump pointer. A manager takes no
// locks: its owner serialises the calls on it.
#pragma once

#include "orvaeg/orvaeg.h"

ORVAEG_BEGIN_DECLS

typedef struct _OrvaCodeChunk OrvaCodeChunk;
struct _OrvaCodeChunk {
	char *data;
	int pos; // bytes used
	int size;
	OrvaCodeChunk *next;
	unsigned int flags : 8; // CODE_FLAG_*
	unsigned int bsize : 24; // bytes kept for far-branch thunks
};

typedef struct {
	int dynamic;
	int read_only;
	OrvaCodeChunk *current;
	OrvaCodeChunk *full;
	OrvaCodeChunk *last;
} OrvaCodeManager;

enum {
	CODE_FLAG_MMAP = 0,
	CODE_FLAG_MALLOC = 1,
};

typedef int (*OrvaCodeManagerFunc) (void *data, int csize, int size, void *user_data);

void orva_code_manager_init (void);
void orva_code_manager_cleanup (void);
OrvaCodeManager *orva_code_manager_new (void);
OrvaCodeManager *orva_code_manager_new_dynamic (void);
void orva_code_manager_destroy (OrvaCodeManager *cman);
void orva_code_manager_invalidate (OrvaCodeManager *cman);
void orva_code_manager_set_read_only (OrvaCodeManager *cman);
void *orva_code_manager_reserve_align (OrvaCodeManager *cman, int size, int alignment);
void *orva_code_manager_reserve (OrvaCodeManager *cman, int size);
void orva_code_manager_commit (OrvaCodeManager *cman, void *data, int size, int newsize);
int orva_code_manager_size (OrvaCodeManager *cman, int *used_size);
void orva_code_manager_foreach (OrvaCodeManager *cman, OrvaCodeManagerFunc func, void *user_data);

ORVAEG_END_DECLS
