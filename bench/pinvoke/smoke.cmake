# Both programs run a short round and print the same checksum.
execute_process(COMMAND ${RUN} ${BENCH} 1000 RESULT_VARIABLE rb OUTPUT_VARIABLE ob WORKING_DIRECTORY ${DIR})
execute_process(COMMAND ${EMU} ${REFERENCE} 1000 RESULT_VARIABLE rr OUTPUT_VARIABLE orr)
string(REGEX MATCH "checksum -?[0-9]+" cb "${ob}")
string(REGEX MATCH "checksum -?[0-9]+" cr "${orr}")
if(NOT rb EQUAL 0 OR NOT rr EQUAL 0 OR cb STREQUAL "" OR NOT cb STREQUAL cr)
  message(FATAL_ERROR "managed: ${rb} [${ob}]\nreference: ${rr} [${orr}]")
endif()
