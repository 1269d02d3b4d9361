// Stand-ins for the metadata services the translator calls, for synthetic methods whose
// header and signature live in the method record (the real ones need the class loader).
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "metadata/types/custom-attrs.h"
#include "metadata/loader/assembly.h"
#include "metadata/types/debug-helpers.h"
#include "metadata/loader/loader-error.h"
#include "metadata/types/member-loader.h"
#include "metadata/types/method-header.h"
#include "metadata/types/method-records.h"
#include "metadata/loader/opcodes.h"
#include "orvaeg/orvaeg-string.h"

OrvaMethodHeader *
orva_method_get_header (OrvaMethod *method)
{
	if (!method->is_emitted && method->wrapper_type == ORVA_WRAPPER_NONE)
		return nullptr;
	return ((OrvaMethodWrapper *) method)->header;
}

OrvaMethodSignature *
orva_method_signature (OrvaMethod *m)
{
	return m->signature;
}

OrvaLoaderError *
orva_loader_get_last_error (void)
{
	return nullptr;
}

// The label and mnemonic of one instruction.
char *
orva_disasm_code_one (OrvaDisHelper *, OrvaMethod *method, const guchar *ip, const guchar **endp)
{
	OrvaMethodHeader *h = orva_method_get_header (method);
	const guchar *p = ip;
	int op = orva_opcode_value (&p, h->code + h->code_size);
	if (endp)
		*endp = ip + orva_opcode_size (ip, h->code + h->code_size);
	return orvaeg_g_strdup_printf ("IL_%04x: %s", (unsigned) (ip - h->code), op < 0 ? "?" : orva_opcode_name (op));
}

// Classes the name lookup finds, and the custom attributes each assembly carries.
OrvaClass *test_debuggable_class;
std::vector<OrvaCustomAttrEntry> test_assembly_attrs;
int test_attr_lookups;

std::map<std::string, OrvaClass *> test_classes_by_name; // "Namespace.Name"

OrvaClass *
orva_class_from_name (OrvaImage *, const char *name_space, const char *name)
{
	if (!strcmp (name_space, "System.Diagnostics") && !strcmp (name, "DebuggableAttribute"))
		return test_debuggable_class;
	auto it = test_classes_by_name.find (std::string (name_space) + "." + name);
	return it == test_classes_by_name.end () ? nullptr : it->second;
}

OrvaCustomAttrInfo *
orva_custom_attrs_from_assembly (OrvaAssembly *)
{
	++test_attr_lookups;
	if (test_assembly_attrs.empty ())
		return nullptr;
	size_t n = test_assembly_attrs.size ();
	OrvaCustomAttrInfo *info = (OrvaCustomAttrInfo *) calloc (1, sizeof (OrvaCustomAttrInfo) + n * sizeof (OrvaCustomAttrEntry));
	info->num_attrs = n;
	for (size_t i = 0; i < n; ++i)
		info->attrs [i] = test_assembly_attrs [i];
	return info;
}

void
orva_custom_attrs_free (OrvaCustomAttrInfo *ainfo)
{
	free (ainfo);
}
