# Runs one argument case of orva from the programs' directory, naming the program by a relative
# path. The cases need arguments a CMake list cannot carry (an empty one, a raw Latin-1 byte).
# -DORVA, -DEMULATOR (may be empty), -DDIR (where the programs are), -DCASE.
string(ASCII 233 latin1_e_acute)
set(env ${CMAKE_COMMAND} -E env --unset=ORVA_EXTERNAL_ENCODINGS)
set(want_exit 100)
unset(want_err)
if(CASE STREQUAL "args")
  execute_process(COMMAND ${env} ${EMULATOR} ${ORVA} args.exe a "b c" "" "é"
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
elseif(CASE STREQUAL "no_params")
  execute_process(COMMAND ${env} ${EMULATOR} ${ORVA} ./args_no_params.exe x "y z"
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
elseif(CASE STREQUAL "latin1")
  execute_process(COMMAND ${env} ORVA_EXTERNAL_ENCODINGS=ISO-8859-1 ${EMULATOR} ${ORVA} latin1_arg.exe
                          "${latin1_e_acute}"
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
elseif(CASE STREQUAL "latin1_undetermined")
  execute_process(COMMAND ${env} ${EMULATOR} ${ORVA} latin1_arg.exe "${latin1_e_acute}"
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(want_exit 255)
  set(want_err "\nCannot determine the text encoding for argument 1 (${latin1_e_acute}).\nPlease add the correct encoding to ORVA_EXTERNAL_ENCODINGS and try again.\n")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
if(NOT rc STREQUAL "${want_exit}")
  message(FATAL_ERROR "${CASE}: exit status ${rc}, expected ${want_exit}\n${out}${err}")
endif()
if(DEFINED want_err AND NOT err STREQUAL want_err)
  message(FATAL_ERROR "${CASE}: standard error:\n---- got\n${err}\n---- expected\n${want_err}")
endif()
