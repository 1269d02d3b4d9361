/*
 * Does nothing to cfg, so any bounds checks in it stay.
 */
#include "mini/ssa-form.h"
void orva_perform_abc_removal (OrvaCompile *cfg) { (void) cfg; }
