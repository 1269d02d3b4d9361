# Runs a program whose standard output goes to `head -n 1`, which closes the pipe after the first
# line; the program must still exit with 100, and the reader must have seen its first line.
# -DORVA, -DEMULATOR (may be empty), -DPROGRAM.
execute_process(COMMAND ${EMULATOR} ${ORVA} ${PROGRAM} COMMAND head -n 1
                RESULTS_VARIABLE rcs OUTPUT_VARIABLE out ERROR_VARIABLE err)
list(GET rcs 0 rc)
if(NOT rc EQUAL 100 OR NOT out MATCHES "^line 0 x+\n$")
  message(FATAL_ERROR "${PROGRAM} into a closed pipe: exit code ${rc}\n${out}${err}")
endif()
