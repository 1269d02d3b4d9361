/*
 * passes-table.h: the order of a compile, written once. The driver walks the rows from the top;
 * a row runs when its mask is 0 or shares a bit with the compile's optimisation mask, and its
 * condition holds:
 *   ALWAYS       every compile
 *   BUILD_SSA    SSA form is not built yet and the method is small enough for it
 *   IN_SSA       the method went into SSA form (the rows up to ssa_branches)
 *   SSA_ARRAYS   as IN_SSA, for a method that indexes arrays
 *   ARRAY_OPS    the front end left array-access instructions
 *   SPILLED      spilling asked for local optimisations again, or the compile is ahead of time
 * In builds without NDEBUG the IR verifier runs after every row that ran (ORVA_IR_VERIFY=0 turns
 * it off) and a defect fails the compile with the row's name; with five -v the IR is printed
 * after every row.
 *
 * ORVA_PASS (name, mask bit, function, when)
 */
ORVA_PASS (translate, 0, translate, ALWAYS)
ORVA_PASS (exception_liveness, 0, orva_liveness_handle_exception_clauses, ALWAYS)
ORVA_PASS (decompose_long, 0, orva_decompose_long_opts, ALWAYS)
ORVA_PASS (local_cprop, ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP, orva_local_cprop, ALWAYS)
ORVA_PASS (branches, ORVA_OPT_BRANCH, orva_optimize_branches, ALWAYS)
ORVA_PASS (global_vregs, 0, orva_handle_global_vregs, ALWAYS)
ORVA_PASS (local_deadce, ORVA_OPT_DEADCE, orva_local_deadce, ALWAYS)
ORVA_PASS (local_alias, ORVA_OPT_ALIAS_ANALYSIS, orva_local_alias_analysis, ALWAYS)
ORVA_PASS (if_conversion, 0, orva_if_conversion, ALWAYS)
ORVA_PASS (number_blocks, 0, number_blocks, ALWAYS)
ORVA_PASS (size_limits, 0, size_limits, ALWAYS)
ORVA_PASS (dominators, ORVA_OPT_LOOP, dominators, ALWAYS)
ORVA_PASS (natural_loops, ORVA_OPT_LOOP, orva_compute_natural_loops, ALWAYS)
ORVA_PASS (loop_invariants, ORVA_OPT_LOOP, orva_hoist_loop_invariants, ALWAYS)
ORVA_PASS (strength_reduction, ORVA_OPT_LOOP, orva_reduce_loop_strength, ALWAYS)
ORVA_PASS (ssa_compute, ORVA_OPT_SSA, orva_ssa_compute, BUILD_SSA)
ORVA_PASS (ssa_cprop, ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP, orva_ssa_cprop, IN_SSA)
ORVA_PASS (ssapre, ORVA_OPT_SSAPRE, orva_perform_ssapre, IN_SSA)
ORVA_PASS (ssa_deadce, ORVA_OPT_DEADCE, orva_ssa_deadce, IN_SSA)
ORVA_PASS (ssa_licm, 0, ssa_licm, IN_SSA)
ORVA_PASS (abc_removal, ORVA_OPT_ABCREM, orva_perform_abc_removal, SSA_ARRAYS)
ORVA_PASS (ssa_remove, 0, orva_ssa_remove, IN_SSA)
ORVA_PASS (ssa_local_cprop, 0, orva_local_cprop, IN_SSA)
ORVA_PASS (ssa_global_vregs, 0, orva_handle_global_vregs, IN_SSA)
ORVA_PASS (ssa_local_deadce, ORVA_OPT_DEADCE, orva_local_deadce, IN_SSA)
ORVA_PASS (ssa_branches, ORVA_OPT_BRANCH, orva_optimize_branches, IN_SSA)
ORVA_PASS (decompose_vtype, 0, orva_decompose_vtype_opts, ALWAYS)
ORVA_PASS (decompose_array_access, 0, orva_decompose_array_access_opts, ARRAY_OPS)
ORVA_PASS (local_cse, ORVA_OPT_CONSPROP | ORVA_OPT_COPYPROP, orva_local_cse, ALWAYS)
ORVA_PASS (got_register, 0, got_register, ALWAYS)
ORVA_PASS (exception_liveness_2, 0, orva_liveness_handle_exception_clauses, ALWAYS)
ORVA_PASS (linear_scan, ORVA_OPT_LINEARS, linear_scan, ALWAYS)
ORVA_PASS (allocate_vars, 0, orva_arch_allocate_vars, ALWAYS)
ORVA_PASS (spill_global_vars, 0, spill_global_vars, ALWAYS)
ORVA_PASS (spill_local_cprop, 0, orva_local_cprop, SPILLED)
ORVA_PASS (spill_local_deadce, ORVA_OPT_DEADCE, orva_local_deadce, SPILLED)
ORVA_PASS (sink_float_loads, ORVA_OPT_PEEPHOLE, orva_sink_float_loads, ALWAYS)
ORVA_PASS (fix_branches, 0, fix_branches, ALWAYS)
