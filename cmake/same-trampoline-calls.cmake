# Runs a program under `orva --stats` with two loop counts and requires the same number of
# trampoline calls from both. -DORVA, -DEMULATOR, -DPROGRAM, -DSMALL, -DLARGE.
set(counts)
foreach(n ${SMALL} ${LARGE})
  execute_process(COMMAND ${EMULATOR} ${ORVA} --stats ${PROGRAM} ${n}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 100)
    message(FATAL_ERROR "${PROGRAM} ${n}: exit code ${rc}\n${out}${err}")
  endif()
  if(NOT out MATCHES "Calls to trampolines +: ([0-9]+)")
    message(FATAL_ERROR "${PROGRAM} ${n}: no trampoline count in\n${out}")
  endif()
  list(APPEND counts ${CMAKE_MATCH_1})
endforeach()
list(GET counts 0 small)
list(GET counts 1 large)
if(NOT small EQUAL large)
  message(FATAL_ERROR "trampoline calls: ${small} with ${SMALL} iterations, ${large} with ${LARGE}")
endif()
