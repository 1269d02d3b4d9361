# Runs one program of the JIT's end-to-end corpus (see orva_jit_e2e in managed.cmake).
# -DORVA, -DEMULATOR (may be empty), -DPROGRAM; for a differential program also -DDOTNET and
# -DHOST_PROGRAM. Self-checking: the exit code must be 100. Differential: the outputs of `orva`
# and of `dotnet` must be identical, and both must exit normally.
execute_process(COMMAND ${EMULATOR} ${ORVA} ${PROGRAM}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT HOST_PROGRAM)
  if(NOT rc EQUAL 100)
    message(FATAL_ERROR "${PROGRAM}: exit code ${rc}, expected 100\n${out}${err}")
  endif()
  return()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} under orva: exit code ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${DOTNET} ${HOST_PROGRAM}
                RESULT_VARIABLE hrc OUTPUT_VARIABLE hout ERROR_VARIABLE herr)
if(NOT hrc EQUAL 0)
  message(FATAL_ERROR "${HOST_PROGRAM} under dotnet: exit code ${hrc}\n${herr}")
endif()
if(NOT out STREQUAL hout)
  file(WRITE ${PROGRAM}.orva.txt "${out}")
  file(WRITE ${PROGRAM}.dotnet.txt "${hout}")
  message(FATAL_ERROR "outputs differ: ${PROGRAM}.orva.txt against ${PROGRAM}.dotnet.txt")
endif()
