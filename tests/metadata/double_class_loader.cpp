// Test double of the class loader, the member loader and the services of the verifier,
// the wrapper generator and reflection that the metadata readers call. Classes and methods
// are registered by token; synthesized classes (arrays, instances, parameters) are made on
// demand and kept for the life of the test binary.
#include <map>
#include <mutex>
#include <utility>

#include "metadata/class-internals.h"
#include "metadata/loader.h"
#include "metadata/member-loader.h"
#include "metadata/method-records.h"
#include "metadata/neighbour-services.h"
#include "metadata/type-records.h"
#include "tests/metadata/sig_fixture.h"

namespace {
std::recursive_mutex mu;
std::map<std::pair<OrvaImage *, guint32>, OrvaClass *> classes;
std::map<std::pair<OrvaImage *, guint32>, OrvaMethod *> methods;
std::map<std::pair<OrvaClass *, int>, OrvaClass *> array_classes;
std::map<OrvaClass *, OrvaClass *> ptr_classes;

OrvaClass *new_class(OrvaImage *image, const char *name, guint8 code)
{
    OrvaClass *k = (OrvaClass *)calloc(1, sizeof(OrvaClass));
    k->element_class = k;
    k->cast_class = k;
    k->image = image;
    k->name = name;
    k->name_space = "Synth";
    k->byval_arg.type = code;
    k->byval_arg.data.klass = k;
    k->this_arg.type = code;
    k->this_arg.byref = 1;
    k->this_arg.data.klass = k;
    return k;
}

bool permissive;
OrvaGenericContainer empty_container;

struct Init {
    Init()
    {
        orva_loader_init();
        orva_metadata_init();
    }
} init;
} // namespace

int double_verifier_refuse_methodimpl_row = -1;
int double_freed_inflated_wrappers;

void double_class_register(OrvaImage *image, guint32 token, OrvaClass *klass)
{
    std::lock_guard<std::recursive_mutex> g(mu);
    classes[{image, token}] = klass;
}

void double_class_set_value_size(OrvaClass *klass, int size, int align)
{
    klass->instance_size = size + 8;
    klass->min_align = (guint8)align;
    klass->size_inited = 1;
}

void double_method_register(OrvaImage *image, guint32 token, OrvaMethod *method)
{
    std::lock_guard<std::recursive_mutex> g(mu);
    methods[{image, token}] = method;
}

void double_class_set_permissive(bool on)
{
    permissive = on;
}

void double_class_forget_image(OrvaImage *image)
{
    std::lock_guard<std::recursive_mutex> g(mu);
    for (auto it = classes.begin(); it != classes.end();)
        it = it->first.first == image ? classes.erase(it) : std::next(it);
    for (auto it = methods.begin(); it != methods.end();)
        it = it->first.first == image ? methods.erase(it) : std::next(it);
}

void double_reset_services()
{
    double_verifier_refuse_methodimpl_row = -1;
    double_freed_inflated_wrappers = 0;
}

extern "C" {


OrvaClass *orva_class_get_full(OrvaImage *image, guint32 type_token, OrvaGenericContext *context)
{
    (void)context;
    std::lock_guard<std::recursive_mutex> g(mu);
    auto it = classes.find({image, type_token});
    if (it != classes.end())
        return it->second;
    if (!permissive)
        return NULL;
    // Any token names a class still being set up (code 0), generic or not.
    char *name = (char *)malloc(12);
    snprintf(name, 12, "T%08x", type_token);
    OrvaClass *k = new_class(image, name, 0);
    k->type_token = type_token;
    k->byval_arg.data.klass = NULL;
    k->this_arg.data.klass = NULL;
    k->generic_container = &empty_container;
    classes[{image, type_token}] = k;
    return k;
}

OrvaClass *orva_class_get(OrvaImage *image, guint32 type_token)
{
    return orva_class_get_full(image, type_token, NULL);
}

static OrvaClass *primitive_class(guint8 code)
{
    static std::map<guint8, OrvaClass *> prims;
    auto it = prims.find(code);
    if (it != prims.end())
        return it->second;
    OrvaClass *k = new_class(orva_defaults.corlib, "Primitive", code);
    prims[code] = k;
    return k;
}

OrvaClass *orva_class_from_orva_type(OrvaType *type)
{
    std::lock_guard<std::recursive_mutex> g(mu);
    switch (type->type) {
    case ORVA_TYPE_CLASS:
    case ORVA_TYPE_VALUETYPE:
        return type->data.klass;
    case ORVA_TYPE_OBJECT:
        return orva_defaults.object_class ? orva_defaults.object_class : primitive_class(type->type);
    case ORVA_TYPE_STRING:
        return orva_defaults.string_class ? orva_defaults.string_class : primitive_class(type->type);
    case ORVA_TYPE_SZARRAY:
    case ORVA_TYPE_ARRAY: {
        OrvaClass *eclass = type->type == ORVA_TYPE_SZARRAY ? type->data.klass
                                                            : type->data.array->element_class;
        int rank = type->type == ORVA_TYPE_SZARRAY ? 0 : type->data.array->rank;
        OrvaClass *&k = array_classes[{eclass, rank}];
        if (!k) {
            k = new_class(eclass->image, "Array", type->type);
            k->element_class = eclass;
            k->rank = rank ? rank : 1;
            if (type->type == ORVA_TYPE_SZARRAY) {
                k->byval_arg.data.klass = eclass;
                k->this_arg.data.klass = eclass;
            } else {
                k->byval_arg.data.array = type->data.array;
                k->this_arg.data.array = type->data.array;
            }
        }
        return k;
    }
    case ORVA_TYPE_GENERICINST: {
        OrvaGenericClass *gclass = type->data.generic_class;
        if (!gclass->cached_class) {
            OrvaClass *k = new_class(gclass->container_class->image, gclass->container_class->name,
                                     ORVA_TYPE_GENERICINST);
            k->generic_class = gclass;
            k->valuetype = gclass->container_class->valuetype;
            k->enumtype = gclass->container_class->enumtype;
            k->element_class = gclass->container_class->element_class;
            k->byval_arg.data.generic_class = gclass;
            k->this_arg.data.generic_class = gclass;
            gclass->cached_class = k;
        }
        return gclass->cached_class;
    }
    case ORVA_TYPE_VAR:
    case ORVA_TYPE_MVAR: {
        OrvaGenericParam *p = type->data.generic_param;
        if (!p->pklass) {
            OrvaClass *k = new_class(p->image, "T", type->type);
            k->byval_arg.data.generic_param = p;
            k->this_arg.data.generic_param = p;
            p->pklass = k;
        }
        return p->pklass;
    }
    case ORVA_TYPE_PTR: {
        OrvaClass *target = orva_class_from_orva_type(type->data.type);
        OrvaClass *&k = ptr_classes[target];
        if (!k) {
            k = new_class(target ? target->image : NULL, "Ptr", ORVA_TYPE_PTR);
            k->byval_arg.data.type = type->data.type;
            k->this_arg.data.type = type->data.type;
        }
        return k;
    }
    case ORVA_TYPE_FNPTR:
        return primitive_class(ORVA_TYPE_FNPTR);
    default:
        return primitive_class(type->type);
    }
}

gboolean orva_class_is_open_constructed_type(OrvaType *t)
{
    switch (t->type) {
    case ORVA_TYPE_VAR:
    case ORVA_TYPE_MVAR:
        return TRUE;
    case ORVA_TYPE_SZARRAY:
        return orva_class_is_open_constructed_type(&t->data.klass->byval_arg);
    case ORVA_TYPE_ARRAY:
        return orva_class_is_open_constructed_type(&t->data.array->element_class->byval_arg);
    case ORVA_TYPE_PTR:
        return orva_class_is_open_constructed_type(t->data.type);
    case ORVA_TYPE_GENERICINST:
        return t->data.generic_class->context.class_inst->is_open;
    case ORVA_TYPE_FNPTR: {
        OrvaMethodSignature *s = t->data.method;
        if (s->ret && orva_class_is_open_constructed_type(s->ret))
            return TRUE;
        for (guint i = 0; i < s->param_count; i++)
            if (orva_class_is_open_constructed_type(s->params[i]))
                return TRUE;
        return FALSE;
    }
    default:
        return FALSE;
    }
}

OrvaType *orva_class_enum_basetype(OrvaClass *klass)
{
    if (!klass->enumtype || klass->element_class == klass)
        return NULL;
    return &klass->element_class->byval_arg;
}

OrvaType *orva_class_inflate_generic_type_checked(OrvaType *type, OrvaGenericContext *context,
                                                  OrvaError *error)
{
    (void)error;
    if (type->type == ORVA_TYPE_VAR || type->type == ORVA_TYPE_MVAR) {
        OrvaGenericInst *inst =
            type->type == ORVA_TYPE_VAR ? context->class_inst : context->method_inst;
        guint n = type->data.generic_param->num;
        if (!inst || n >= inst->type_argc)
            return NULL;
        return orva_metadata_type_dup(NULL, inst->type_argv[n]);
    }
    return orva_metadata_type_dup(NULL, type);
}

OrvaMethodSignature *orva_metadata_signature_deep_dup(OrvaImage *image, OrvaMethodSignature *sig)
{
    OrvaMethodSignature *r = orva_metadata_signature_dup_full(image, sig);
    if (r->ret)
        r->ret = orva_metadata_type_dup(image, r->ret);
    for (guint i = 0; i < r->param_count; i++)
        r->params[i] = orva_metadata_type_dup(image, r->params[i]);
    return r;
}

OrvaArrayType *orva_dup_array_type(OrvaImage *image, OrvaArrayType *a)
{
    auto dup = [image](const void *p, guint size) -> void * {
        if (!size)
            return NULL;
        void *r = image ? orva_image_alloc(image, size) : orvaeg_malloc(size);
        return memcpy(r, p, size);
    };
    OrvaArrayType *r = (OrvaArrayType *)dup(a, sizeof(*a));
    r->sizes = (guint32 *)dup(a->sizes, a->num_sizes * sizeof(guint32));
    r->lower_bounds = (gint32 *)dup(a->lower_bounds, a->num_lower_bounds * sizeof(gint32));
    return r;
}

gpointer orva_lookup_dynamic_token(OrvaImage *image, guint32 token, OrvaGenericContext *context)
{
    (void)image;
    (void)token;
    (void)context;
    return NULL;
}

OrvaMethod *orva_get_method_full(OrvaImage *image, guint32 token, OrvaClass *klass,
                                 OrvaGenericContext *context)
{
    (void)klass;
    (void)context;
    std::lock_guard<std::recursive_mutex> g(mu);
    auto it = methods.find({image, token});
    if (it != methods.end())
        return it->second;
    if (!permissive)
        return NULL;
    // Any token names a method of its own.
    OrvaMethod *m = (OrvaMethod *)calloc(1, sizeof(OrvaMethod));
    m->token = token;
    methods[{image, token}] = m;
    return m;
}

gboolean orva_verifier_verify_typespec_signature(OrvaImage *, guint32, guint32, OrvaegSList **)
{
    return TRUE;
}
gboolean orva_verifier_verify_standalone_signature(OrvaImage *, guint32, OrvaegSList **)
{
    return TRUE;
}
gboolean orva_verifier_verify_method_header(OrvaImage *, guint32, OrvaegSList **) { return TRUE; }
gboolean orva_verifier_verify_methodimpl_row(OrvaImage *, guint32 row, OrvaError *error)
{
    orva_error_init(error);
    return double_verifier_refuse_methodimpl_row != (int)row;
}

void orva_marshal_free_inflated_wrappers(OrvaMethod *) { double_freed_inflated_wrappers++; }
void orva_reflection_free_dynamic_generic_class(OrvaGenericClass *) {}
}
