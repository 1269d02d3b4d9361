// The back end's argument lowering: fills the call record and appends nothing.
#include "tests/mini/front-end/arithmetic-branches/doubles/front_end_doubles.h"

CallLoweringLog &
call_lowering_log ()
{
	static CallLoweringLog log;
	return log;
}

extern "C" void
orva_arch_emit_call (OrvaCompile *cfg, OrvaCallInst *call)
{
	CallLoweringLog &log = call_lowering_log ();
	log.calls.push_back (call);
	log.last_ins_at_call.push_back (cfg->cbb->last_ins);
	OrvaMethodSignature *sig = call->signature;
	// Four bytes per argument whatever its type: two parameters plus a receiver give 12.
	call->stack_size = 4 * (sig->param_count + (sig->hasthis ? 1 : 0));
	call->stack_align_pad = 0;
	// A test picks this answer by setting the log's flag after constructing its BuilderCompile,
	// whose constructor resets the log, and before emitting the call.
	call->vret_in_reg = log.vret_in_reg;
	call->call_info = nullptr;
}

extern "C" void
orva_arch_emit_setret (OrvaCompile *, OrvaMethod *, OrvaInst *val)
{
	call_lowering_log ().setret_values.push_back (val);
}
