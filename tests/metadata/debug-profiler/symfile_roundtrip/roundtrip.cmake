# Runs both dumpers over one image and fails when their texts differ.
# PDB is empty when the image embeds its PDB.
execute_process(COMMAND ${DOTNET} ${PDBDUMP} ${IMAGE} ${PDB}
                OUTPUT_VARIABLE expected ERROR_VARIABLE expected_err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "PdbDump failed (${rc}): ${expected_err}")
endif()
execute_process(COMMAND ${EMULATOR} ${KDXDUMP} ${IMAGE}
                OUTPUT_VARIABLE actual ERROR_VARIABLE actual_err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kdxdump failed (${rc}): ${actual_err}")
endif()
if(NOT expected MATCHES "hidden" OR NOT expected MATCHES "other.cs" OR NOT expected MATCHES "Partial2.cs"
   OR NOT expected MATCHES "MoveNext" OR NOT expected MATCHES "parent [1-9]")
  message(FATAL_ERROR "the fixture lost a feature the round trip is meant to cover:\n${expected}")
endif()
if(NOT expected STREQUAL actual)
  message(FATAL_ERROR "the reader's text differs from the PDB's\n--- PDB\n${expected}--- reader\n${actual}${actual_err}")
endif()
message(STATUS "${actual}")
