/*
 * bounds-check-removal.h: the relations and evaluation contexts of bounds-check removal, and
 * their printers for the pass's traces.
 */
#ifndef ORVA_MINI_BOUNDS_CHECK_REMOVAL_H
#define ORVA_MINI_BOUNDS_CHECK_REMOVAL_H

#include "orvaeg/orvaeg.h"

/* Relation masks: LE, GE and NE are unions of the three bits, ANY all of them, 0 impossible. */
enum {
	ORVA_ABC_REL_EQ = 1,
	ORVA_ABC_REL_LT = 2,
	ORVA_ABC_REL_GT = 4,
	ORVA_ABC_REL_LE = 3,
	ORVA_ABC_REL_GE = 5,
	ORVA_ABC_REL_NE = 6,
	ORVA_ABC_REL_ANY = 7
};
enum {
	ORVA_ABC_VAL_ANY,
	ORVA_ABC_VAL_CONSTANT,
	ORVA_ABC_VAL_VARIABLE,
	ORVA_ABC_VAL_PHI
};
enum {
	ORVA_ABC_ST_NOT_STARTED = 0,
	ORVA_ABC_ST_IN_PROGRESS = 1,
	ORVA_ABC_ST_COMPLETED = 2,
	ORVA_ABC_ST_ASCENDING = 4,
	ORVA_ABC_ST_DESCENDING = 8,
	ORVA_ABC_ST_INDEFINITE = 16,
	ORVA_ABC_ST_RECURSIVE = 28
};

typedef struct {
	int kind;
	int constant;
	int variable;
	int delta;
	int n_phi;
	gint32 *phi;
} OrvaAbcValue;

typedef struct _OrvaAbcRelation OrvaAbcRelation;
struct _OrvaAbcRelation {
	int relation;
	OrvaAbcValue related;
	gboolean def;
	OrvaAbcRelation *next;
};

typedef struct {
	int lower, upper;
} OrvaAbcRange;

typedef struct {
	OrvaAbcRange zero, var;
} OrvaAbcRanges;

typedef struct _OrvaAbcContext OrvaAbcContext;
struct _OrvaAbcContext {
	int status;
	OrvaAbcRelation *current;
	OrvaAbcRanges ranges;
	OrvaAbcContext *father;
};

ORVAEG_BEGIN_DECLS

/* "ANY", "CONSTANT k", "VARIABLE v, delta d" or "PHI (a,b...)" on standard output. */
void print_summarized_value (OrvaAbcValue *value);
/* "Relation (LT|EQ) with value " and the value. */
void print_summarized_value_relation (OrvaAbcRelation *relation);
/* "EVALUATION_NOT_STARTED", or the names of the set status bits in parentheses. */
void print_evaluation_context_status (int status);

ORVAEG_END_DECLS

#endif
