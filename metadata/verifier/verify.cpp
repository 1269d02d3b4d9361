/*
 * verify.cpp: the metadata verifier's entry points. The verifier is off by default and not
 * built, so every check passes and reports nothing; malformed metadata is refused where it is
 * read (BadImageFormatException, TypeLoadException or MissingMethodException on that class or
 * method).
 */
#include "metadata/verifier/verify-internals.h"

extern "C" gboolean
orva_verifier_verify_pe_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_cli_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_table_data (OrvaImage *, OrvaegSList **)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_method_header (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_standalone_signature (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_typespec_signature (OrvaImage *, guint32, guint32, OrvaegSList **)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_string_signature (OrvaImage *, guint32, OrvaegSList **)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_methodimpl_row (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_method_signature (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_memberref_method_signature (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_memberref_field_signature (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_verify_methodspec_signature (OrvaImage *, guint32, OrvaError *)
{
	return TRUE;
}
extern "C" gboolean
orva_verifier_is_sig_compatible (OrvaImage *, OrvaMethod *, OrvaMethodSignature *)
{
	return TRUE;
}
extern "C" void
orva_free_verify_list (OrvaegSList *)
{}
