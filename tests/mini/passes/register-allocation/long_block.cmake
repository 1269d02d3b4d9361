# Runs the long-block program with the method Long traced: it must return 100 and linear scan
# must have given none of its candidates a register (positions of its long block overlap the
# next block's). -DORVA, -DEMULATOR, -DPROGRAM.
set(ENV{ORVA_VERBOSE_METHOD} Long)
set(log ${PROGRAM}.trace.txt)
execute_process(COMMAND ${EMULATOR} ${ORVA} ${PROGRAM} RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_VARIABLE err)
if(NOT rc EQUAL 100)
  message(FATAL_ERROR "${PROGRAM}: exit code ${rc}, expected 100 (trace in ${log})\n${err}")
endif()
file(STRINGS ${log} report REGEX "^(ALLOCATED R|NOT REGVAR: )")
list(FILTER report INCLUDE REGEX "^ALLOCATED")
if(report)
  message(FATAL_ERROR "Long got register variables: ${report}")
endif()
file(STRINGS ${log} not_regvar REGEX "^NOT REGVAR: ")
if(NOT not_regvar)
  message(FATAL_ERROR "no linear scan report for Long in ${log}")
endif()
file(REMOVE ${log})
