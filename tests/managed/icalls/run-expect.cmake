# Runs one managed program and checks its exit status and, when given, its standard output.
# -DRUNNER=<driver> -DPROGRAM=<file.exe> -DSTATUS=<n> [-DOUTPUT=<text>] [-DOPTIONS=<driver options>]
# [-DEMULATOR=<how i386 programs run here>]
execute_process(COMMAND ${EMULATOR} ${RUNNER} ${OPTIONS} ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM}: status ${rc}, expected ${STATUS}")
endif()
if(DEFINED OUTPUT AND NOT out STREQUAL "${OUTPUT}\n")
  message(FATAL_ERROR "${PROGRAM}: printed [${out}], expected [${OUTPUT}]")
endif()
