# Both programs run a tiny round and report the same number of calls.
execute_process(COMMAND ${EMU} ${HOST} ${PROGRAM} 1000 RESULT_VARIABLE rb OUTPUT_VARIABLE ob ERROR_VARIABLE eb)
execute_process(COMMAND ${EMU} ${REFERENCE} 1000 RESULT_VARIABLE rr OUTPUT_VARIABLE orr)
if(NOT rb EQUAL 0 OR NOT rr EQUAL 0 OR NOT ob STREQUAL "calls 1000\n" OR NOT ob STREQUAL orr)
  message(FATAL_ERROR "runtime: ${rb} [${ob}${eb}]\nreference: ${rr} [${orr}]")
endif()
