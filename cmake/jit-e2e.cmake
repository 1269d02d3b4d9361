# Runs one program of the JIT's end-to-end corpus (see orva_jit_e2e in managed.cmake).
# -DORVA, -DEMULATOR (may be empty), -DPROGRAM, and optionally -DORVA_ARGS (options of orva),
# -DPROGRAM_ARGS (the program's arguments) and -DEXIT (the expected exit code, default 100);
# for a differential program also -DDOTNET and -DHOST_PROGRAM. Self-checking: the exit code
# must be EXIT. Differential: the outputs of `orva`
# and of `dotnet` must be identical, and both must exit normally.
if(NOT DEFINED EXIT)
  set(EXIT 100)
endif()
execute_process(COMMAND ${EMULATOR} ${ORVA} ${ORVA_ARGS} ${PROGRAM} ${PROGRAM_ARGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT HOST_PROGRAM)
  if(NOT rc EQUAL EXIT)
    message(FATAL_ERROR "${PROGRAM}: exit code ${rc}, expected ${EXIT}\n${out}${err}")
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
