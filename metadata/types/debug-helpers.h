/* Readable names of types, signatures, methods and fields; method patterns; the one-instruction
 * IL disassembler; and the object dumper for use from a native debugger. */
#ifndef ORVA_METADATA_DEBUG_HELPERS_H
#define ORVA_METADATA_DEBUG_HELPERS_H

#include "metadata/types/member-loader.h"
#include "metadata/loader/image-name.h"

/* Two structures carry the state here. OrvaDisHelper bundles the strings and callbacks a caller
   supplies to the disassembly functions. OrvaMethodDesc holds a method pattern split into its
   parts; it is made from a string or from an existing method, handed to the match and search
   functions, and released with orva_method_desc_free. */
ORVAEG_BEGIN_DECLS

typedef struct OrvaDisHelper OrvaDisHelper;
/* Both callback types receive the helper itself, so an implementation can reach its own state
   through user_data. */
typedef char *(*OrvaDisIndenter) (OrvaDisHelper *dh, OrvaMethod *method, guint32 ip_offset);
typedef char *(*OrvaDisTokener) (OrvaDisHelper *dh, OrvaMethod *method, guint32 token);

struct OrvaDisHelper {
	const char *newline;
	const char *label_format;
	const char *label_target;
	OrvaDisIndenter indenter;
	OrvaDisTokener tokener;
	gpointer user_data;
};

typedef struct {
	char *name_space; /* the pattern's namespace; NULL when none */
	char *klass;
	char *name;
	char *args; /* NULL without an argument list */
	gint32 num_args;
	gboolean include_namespace;
	gboolean klass_glob;
} OrvaMethodDesc;

/* Takes the caller's string as its destination, unlike the three functions below, which return a
   char pointer. */
void orva_type_get_desc (OrvaegString *res, OrvaType *type, gboolean include_namespace);
char *orva_signature_get_desc (OrvaMethodSignature *sig, gboolean include_namespace);
char *orva_context_get_desc (OrvaGenericContext *context);
char *orva_field_full_name (OrvaClassField *field);

OrvaMethodDesc *orva_method_desc_new (const char *name, gboolean include_namespace);
OrvaMethodDesc *orva_method_desc_from_method (OrvaMethod *method);
void orva_method_desc_free (OrvaMethodDesc *desc);
gboolean orva_method_desc_match (OrvaMethodDesc *desc, OrvaMethod *method);
gboolean orva_method_desc_full_match (OrvaMethodDesc *desc, OrvaMethod *method);
/* The two searches take the same descriptor and differ in scope: one class, or a whole image. */
OrvaMethod *orva_method_desc_search_in_class (OrvaMethodDesc *desc, OrvaClass *klass);
OrvaMethod *orva_method_desc_search_in_image (OrvaMethodDesc *desc, OrvaImage *image);

char *orva_disasm_code_one (OrvaDisHelper *dh, OrvaMethod *method, const guchar *ip, const guchar **endp);
char *orva_disasm_code (OrvaDisHelper *dh, OrvaMethod *method, const guchar *ip, const guchar *end);

ORVAEG_END_DECLS

#endif
