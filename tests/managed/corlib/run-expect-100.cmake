# Runs one self-checking managed program: success is exit status 100, any other status names the
# failed case. -DRUNNER=<driver> -DPROGRAM=<file.exe> [-DEMULATOR=<how i386 programs run here>]
execute_process(COMMAND ${EMULATOR} ${RUNNER} ${PROGRAM} RESULT_VARIABLE rc)
if(NOT rc EQUAL 100)
  message(FATAL_ERROR "${PROGRAM}: status ${rc} (100 is success; another number is the failed case)")
endif()
