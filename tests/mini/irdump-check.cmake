# Runs irdump under the emulator. With EXPECTED, its output must equal that file (a golden:
# `irdump --update` rewrites it); otherwise only its exit status counts (a sweep), and the
# methods it complains about are shown.
#   -DEMULATOR=... -DIRDUMP=... -DASSEMBLY=... [-DEXPECTED=file.ir] [-DOPTIONS=a|b]
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND ${EMULATOR} ${IRDUMP} ${options} ${ASSEMBLY} --all
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
# The loader's own complaints about the framework assemblies run to megabytes: only the summary
# is shown.
string(REGEX MATCH "irdump: [^\n]*" summary "${err}")
message("${summary}")
if(DEFINED EXPECTED)
  file(READ ${EXPECTED} expected)
  if(NOT out STREQUAL expected)
    # Named after the golden: the goldens' tests run side by side in one folder.
    get_filename_component(golden ${EXPECTED} NAME_WE)
    set(actual ${CMAKE_CURRENT_BINARY_DIR}/irdump-actual-${golden}.ir)
    file(WRITE ${actual} "${out}")
    execute_process(COMMAND diff -u ${EXPECTED} ${actual})
    message(FATAL_ERROR "irdump output differs from ${EXPECTED} (irdump --update rewrites it)")
  endif()
endif()
if(NOT rc EQUAL 0)
  string(REGEX MATCHALL "method [^\n]*\n(VERIFY )?FAILED[^\n]*" bad "${out}")
  list(JOIN bad "\n" bad)
  message(FATAL_ERROR "irdump exited with ${rc}\n${bad}")
endif()
