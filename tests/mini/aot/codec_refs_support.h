// A compile context and a module over the same images: what the compile side encodes, the
// module decodes (its image table is the compile side's, already loaded).
#ifndef TESTS_MINI_AOT_CODEC_REFS_SUPPORT_H
#define TESTS_MINI_AOT_CODEC_REFS_SUPPORT_H

#include <vector>

#include "mini/aot/aot-codec.h"

typedef struct _OrvaDomain OrvaDomain;

extern OrvaDomain *aot_test_domain;
// Our class library first, then the conformance fixtures.
extern std::vector<OrvaImage *> aot_test_images;

struct AotPair {
	OrvaAotCompile acfg;
	OrvaAotModule module;
	explicit AotPair(OrvaImage *image);
	~AotPair();
	void sync();
	std::vector<guint8> klass(OrvaClass *k);
	std::vector<guint8> method(OrvaMethod *m);
	OrvaClass *decode_class(const std::vector<guint8> &bytes);
	OrvaMethod *decode_method(const std::vector<guint8> &bytes, OrvaMethod *target, bool *ok);
};

bool aot_type_has_mods(OrvaType *t);
bool aot_sig_has_mods(OrvaMethodSignature *sig);

#endif
