# Both programs run a tiny round and print the same checksum.
execute_process(COMMAND ${EMU} ${RUNNER} ${PROGRAM} 5000 RESULT_VARIABLE rb OUTPUT_VARIABLE ob)
execute_process(COMMAND ${EMU} ${REFERENCE} 5000 RESULT_VARIABLE rr OUTPUT_VARIABLE orr)
string(REGEX MATCH "checksum [0-9]+" cb "${ob}")
string(REGEX MATCH "checksum [0-9]+" cr "${orr}")
if(NOT rb EQUAL 0 OR NOT rr EQUAL 0 OR cb STREQUAL "" OR NOT cb STREQUAL cr)
  message(FATAL_ERROR "runtime: ${rb} [${ob}]\nreference: ${rr} [${orr}]")
endif()
