// Type-system lookups the call builders and the generic-sharing code make.
#include "tests/mini-frontend2/doubles/frontend2_doubles.h"

// The key is class and name alone, so two overloads of one name share a single entry. The static
// is built on the first call, which lets static initialisers elsewhere fill it in any order.
std::map<std::pair<OrvaClass *, std::string>, OrvaMethod *> &test_methods_by_name()
{
    static std::map<std::pair<OrvaClass *, std::string>, OrvaMethod *> m;
    return m;
}

std::map<OrvaClass *, int> &test_value_sizes()
{
    static std::map<OrvaClass *, int> m;
    return m;
}

std::map<OrvaClass *, OrvaVTable *> &test_vtables()
{
    static std::map<OrvaClass *, OrvaVTable *> m;
    return m;
}

std::map<OrvaMethod *, int> &test_imt_slots()
{
    static std::map<OrvaMethod *, int> m;
    return m;
}

// The parameter count is ignored, and an unregistered pair gives null. The name becomes a
// std::string for the lookup, so it must not be null.
extern "C" OrvaMethod *orva_class_get_method_from_name(OrvaClass *klass, const char *name, int)
{
    auto it = test_methods_by_name().find({klass, name});
    return it == test_methods_by_name().end() ? nullptr : it->second;
}

extern "C" gint32 orva_class_value_size(OrvaClass *klass, guint32 *align)
{
    // Alignment is 4 for every class, even one with a registered size; an unregistered class has
    // size 4 too.
    if (align)
        *align = 4;
    auto it = test_value_sizes().find(klass);
    return it == test_value_sizes().end() ? 4 : it->second;
}

extern "C" OrvaVTable *orva_class_vtable(OrvaDomain *, OrvaClass *klass)
{
    auto it = test_vtables().find(klass);
    return it == test_vtables().end() ? nullptr : it->second;
}

extern "C" OrvaGenericContext *orva_method_get_context(OrvaMethod *method)
{
    // The downcast holds only for inflated methods, so the flag is tested first.
    return method->is_inflated ? &((OrvaMethodInflated *)method)->context : nullptr;
}

extern "C" int orva_method_get_vtable_index(OrvaMethod *method)
{
    return method->slot;
}

extern "C" int orva_method_get_imt_slot(OrvaMethod *method)
{
    // An unregistered method answers 0, the same as one registered in slot 0.
    auto it = test_imt_slots().find(method);
    return it == test_imt_slots().end() ? 0 : it->second;
}

gboolean orva_use_imt = TRUE;
