# One step of the saved-assembly tests, run with cmake -P. DIR holds the files under test (saved by
# EmitSave, or written by the C# compiler in the same shape); WORK is this test's own folder.
#   STEP=save       EmitSave writes into DIR (cleared first); it must return 100
#   STEP=exe        DIR/Hello.exe prints its lines and exits with 7
#   STEP=uselib     UseLib.cs compiled against DIR/Lib.dll prints what UseLib.expected says
#   STEP=roundtrip  DIR/Lib.dll disassembled and reassembled; UseLib prints the same against it
#   STEP=usemulti   UseMulti.cs compiled against a copy of DIR prints what UseMulti.expected says
#   STEP=check      EmitCheck MODE DIR CORLIB on the SDK's runtime
#   STEP=same       EmitSave writes a second time into WORK/again; EmitCheck compares both saves
# Programs run as EMULATOR ORVA <program>; the C# compiler as DOTNET CSC.

function(run_checked what expect_rc)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT "${rc}" STREQUAL "${expect_rc}")
    message(FATAL_ERROR "${what}: exit ${rc}, expected ${expect_rc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what file)
  file(READ ${file} want)
  if(NOT "${run_out}" STREQUAL "${want}")
    message(FATAL_ERROR "${what}: output differs\n--- got:\n${run_out}--- expected:\n${want}")
  endif()
endfunction()

function(compile out)
  run_checked("C# ${out}" 0 ${DOTNET} ${CSC} -nologo -noconfig -nostdlib+ -target:exe -out:${out}
              -r:${CORLIB} ${ARGN})
endfunction()

function(save into)
  file(REMOVE_RECURSE ${into})
  file(MAKE_DIRECTORY ${into})
  run_checked("EmitSave" 100 ${EMULATOR} ${ORVA} ${EMIT_SAVE} ${into} ${MODULE_PART} ${FIXTURES})
endfunction()

separate_arguments(EMULATOR)
if(STEP STREQUAL "save")
  save(${DIR})
  return()
endif()
if(STEP STREQUAL "check")
  run_checked("EmitCheck ${MODE}" 0 ${DOTNET} ${EMIT_CHECK} ${MODE} ${DIR} ${CORLIB})
  return()
endif()
if(STEP STREQUAL "same")
  save(${WORK}/again)
  run_checked("EmitCheck same" 0 ${DOTNET} ${EMIT_CHECK} same ${DIR} ${WORK}/again)
  return()
endif()
if(STEP STREQUAL "exe")
  run_checked("Hello.exe" 7 ${EMULATOR} ${ORVA} ${DIR}/Hello.exe)
  expect_output("Hello.exe" ${SRC}/Hello.expected)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(STEP STREQUAL "uselib" OR STEP STREQUAL "roundtrip")
  compile(${WORK}/UseLib.exe -r:${DIR}/Lib.dll ${SRC}/UseLib.cs)
  if(STEP STREQUAL "roundtrip")
    run_checked("disassembler" 0 ${ILDASM} -out=${WORK}/Lib.il ${DIR}/Lib.dll)
    run_checked("assembler" 0 ${ILASM} -nologo -quiet -dll -mdv=v2.0.50727 -output=${WORK}/Lib.dll ${WORK}/Lib.il)
  else()
    file(COPY ${DIR}/Lib.dll DESTINATION ${WORK})
  endif()
  run_checked("UseLib" 0 ${EMULATOR} ${ORVA} ${WORK}/UseLib.exe)
  expect_output("UseLib" ${SRC}/UseLib.expected)
elseif(STEP STREQUAL "usemulti")
  file(GLOB files ${DIR}/*)
  file(COPY ${files} DESTINATION ${WORK})
  compile(${WORK}/UseMulti.exe -r:${WORK}/Multi.dll ${SRC}/UseMulti.cs)
  run_checked("UseMulti" 0 ${EMULATOR} ${ORVA} ${WORK}/UseMulti.exe)
  expect_output("UseMulti" ${SRC}/UseMulti.expected)
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
