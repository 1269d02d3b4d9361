# Runs one program of the conformance corpus: -DORVA, -DEMULATOR (may be empty), -DPROGRAM,
# -DORVA_ARGS (the option set, may be empty) and -DENV_NAME (the environment the test sets, for
# the message). The program passes when it exits with 100; a failure names the option set.
execute_process(COMMAND ${EMULATOR} ${ORVA} ${ORVA_ARGS} ${PROGRAM}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 100)
  set(opts "${ORVA_ARGS}")
  if(opts STREQUAL "")
    set(opts "the default options")
  endif()
  if(ENV_NAME)
    string(APPEND opts " with ${ENV_NAME}")
  endif()
  message(FATAL_ERROR "${PROGRAM} under ${opts}: exit code ${rc}, expected 100\n${out}${err}")
endif()
