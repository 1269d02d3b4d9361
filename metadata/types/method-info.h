/* The method record accessors that the assembly loader and the runtime utilities use as well
 * as the member loader; they need only the forward types, so every layer can include them. */
#ifndef ORVA_METADATA_METHOD_INFO_H
#define ORVA_METADATA_METHOD_INFO_H

#include <orvaeg/orvaeg.h>

ORVAEG_BEGIN_DECLS

typedef struct _OrvaClass OrvaClass;
typedef struct _OrvaMethod OrvaMethod;

OrvaClass *orva_method_get_class (OrvaMethod *method);
guint32 orva_method_get_flags (OrvaMethod *method, guint32 *iflags);
/* The P/Invoke part of a record made for a method with the P/Invoke implementation flag. */
gpointer orva_method_pinvoke_get_addr (OrvaMethod *method);
void orva_method_pinvoke_set_addr (OrvaMethod *method, gpointer addr);
guint16 orva_method_pinvoke_get_implmap_idx (OrvaMethod *method);
void orva_method_pinvoke_set_piflags (OrvaMethod *method, guint16 piflags);

ORVAEG_END_DECLS

#endif
