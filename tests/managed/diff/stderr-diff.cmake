# Runs a differential program with its arguments under orva and under dotnet and compares what
# each writes to standard error; both must exit with 0 and write nothing to standard output.
# -DORVA, -DEMULATOR (may be empty), -DPROGRAM, -DDOTNET, -DHOST_PROGRAM, -DPROGRAM_ARGS.
execute_process(COMMAND ${EMULATOR} ${ORVA} ${PROGRAM} ${PROGRAM_ARGS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} under orva: exit code ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${DOTNET} ${HOST_PROGRAM} ${PROGRAM_ARGS}
                RESULT_VARIABLE hrc OUTPUT_VARIABLE hout ERROR_VARIABLE herr)
if(NOT hrc EQUAL 0 OR NOT hout STREQUAL "")
  message(FATAL_ERROR "${HOST_PROGRAM} under dotnet: exit code ${hrc}\n${hout}${herr}")
endif()
if(NOT err STREQUAL herr)
  message(FATAL_ERROR "standard error differs:\n--- orva\n${err}--- dotnet\n${herr}")
endif()
