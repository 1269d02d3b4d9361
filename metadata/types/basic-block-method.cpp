/* The splitter over a method: fetch the IL header, split, release the header. */
#include "metadata/types/basic-block.h"
#include "metadata/types/member-loader.h"

extern "C" OrvaSimpleBasicBlock *
orva_basic_block_split (OrvaMethod *method, OrvaError *error)
{
	orva_error_init (error);
	OrvaMethodHeader *header = orva_method_get_header (method);
	if (!header) {
		orva_error_set_not_verifiable (error, method, "Could not decode header");
		return NULL;
	}
	OrvaSimpleBasicBlock *bb = orva_basic_block_split_header (method, header, error);
	orva_metadata_free_mh (header);
	return bb;
}
