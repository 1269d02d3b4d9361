# Building managed code: the SDK's C# compiler run by `dotnet`, and the IL assembler that the
# set-up script restores into the cache folder.
find_program(ORVA_DOTNET dotnet REQUIRED)
if(NOT ORVA_CSC)
  get_filename_component(_dotnet_real ${ORVA_DOTNET} REALPATH)
  get_filename_component(_dotnet_root ${_dotnet_real} DIRECTORY)
  file(GLOB _cscs ${_dotnet_root}/sdk/*/Roslyn/bincore/csc.dll)
  list(SORT _cscs COMPARE NATURAL ORDER DESCENDING)
  list(GET _cscs 0 _csc)
  set(ORVA_CSC ${_csc} CACHE FILEPATH "the C# compiler (csc.dll)")
endif()
if(NOT EXISTS "${ORVA_CSC}")
  message(FATAL_ERROR "C# compiler not found (set ORVA_CSC)")
endif()
set(ORVA_TOOL_CACHE ${PROJECT_SOURCE_DIR}/.cache CACHE PATH "where the set-up script keeps restored tools")
file(GLOB _ilasms ${ORVA_TOOL_CACHE}/nuget/runtime.linux-x64.microsoft.netcore.ilasm/*/runtimes/linux-x64/native/ilasm)
list(SORT _ilasms COMPARE NATURAL ORDER DESCENDING)
list(LENGTH _ilasms _n)
if(_n EQUAL 0)
  message(FATAL_ERROR "IL assembler not found under ${ORVA_TOOL_CACHE}; run scripts/setup.sh")
endif()
list(GET _ilasms 0 ORVA_ILASM)
# The IL disassembler and the metadata load context: only the checks of saved dynamic assemblies use
# them, so a tool cache without them leaves those checks out instead of failing the configuration.
file(GLOB _ildasms ${ORVA_TOOL_CACHE}/nuget/runtime.linux-x64.microsoft.netcore.ildasm/10.0.14/runtimes/linux-x64/native/ildasm)
file(GLOB _mlcs ${ORVA_TOOL_CACHE}/nuget/system.reflection.metadataloadcontext/10.0.14/lib/net10.0/System.Reflection.MetadataLoadContext.dll)
set(ORVA_ILDASM "")
set(ORVA_METADATA_LOAD_CONTEXT "")
if(_ildasms AND _mlcs)
  list(GET _ildasms 0 ORVA_ILDASM)
  list(GET _mlcs 0 ORVA_METADATA_LOAD_CONTEXT)
else()
  message(WARNING "IL disassembler or metadata load context not found under ${ORVA_TOOL_CACHE}; run scripts/setup.sh")
endif()

# Each start of the C# compiler costs seconds; a compiler server of this build tree's own takes the
# compiles instead, and leaves a while after the last one (the compiler falls back to compiling in
# its own process when no server can be had).
string(MD5 _tree_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${_tree_hash}" 0 16 _tree_hash)
set(ORVA_CSC_SERVER -shared:orva-${_tree_hash} -keepalive:120)

# Managed outputs do not depend on how the native code is built. A build configured with
# ORVA_MANAGED_FROM=<another build tree of the same sources> copies each of them from there instead
# of compiling it again; that tree must have been built first.
set(ORVA_MANAGED_FROM "" CACHE PATH "a build tree of the same sources whose managed outputs this one copies")

# orva_managed_output(<output> <extra outputs...>): in a copying build, adds the commands that take
# the outputs from the other tree and returns TRUE in ORVA_MANAGED_COPIED.
function(orva_managed_output)
  set(ORVA_MANAGED_COPIED FALSE PARENT_SCOPE)
  if(NOT ORVA_MANAGED_FROM)
    return()
  endif()
  set(commands)
  set(sources)
  foreach(out ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${out})
    if(rel MATCHES "^\\.\\./")
      message(FATAL_ERROR "managed output ${out} lies outside the build tree")
    endif()
    get_filename_component(outdir ${out} DIRECTORY)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
                         COMMAND ${CMAKE_COMMAND} -E copy ${ORVA_MANAGED_FROM}/${rel} ${out})
    list(APPEND sources ${ORVA_MANAGED_FROM}/${rel})
  endforeach()
  list(GET ARGN 0 first)
  add_custom_command(OUTPUT ${ARGN} ${commands} DEPENDS ${sources}
    COMMENT "copy ${first}" VERBATIM)
  set(ORVA_MANAGED_COPIED TRUE PARENT_SCOPE)
endfunction()

# The ".kdx" writer (tools/kdx/), run after each compile that asks for symbols.
set(ORVA_KDX_WRITER ${PROJECT_BINARY_DIR}/tools/kdx/KdxWriter.dll)

# orva_csharp(<target> OUTPUT <file.dll|exe> SOURCES ... [CORLIB <target-or-path>] [REFS ...]
#             [TARGET library|exe] [FLAGS ...] [SYMBOLS])
# Without CORLIB the sources are the core library themselves (-nostdlib and no reference).
# SYMBOLS also writes the portable PDB and, from it, <output>.kdx beside the output.
function(orva_csharp name)
  cmake_parse_arguments(A "SYMBOLS" "OUTPUT;CORLIB;TARGET" "SOURCES;REFS;FLAGS;DEPENDS" ${ARGN})
  if(NOT A_TARGET)
    set(A_TARGET library)
  endif()
  set(refs)
  set(deps ${A_DEPENDS})
  foreach(r ${A_CORLIB} ${A_REFS})
    if(TARGET ${r})
      get_target_property(f ${r} ORVA_ASSEMBLY)
      list(APPEND refs -r:${f})
      list(APPEND deps ${r} ${f})
    else()
      list(APPEND refs -r:${r})
      list(APPEND deps ${r})
    endif()
  endforeach()
  set(srcs)
  foreach(s ${A_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  get_filename_component(outdir ${A_OUTPUT} DIRECTORY)
  set(outputs ${A_OUTPUT})
  set(symbols)
  if(A_SYMBOLS)
    string(REGEX REPLACE "\\.[^./]*$" ".pdb" pdb ${A_OUTPUT})
    list(APPEND outputs ${pdb} ${A_OUTPUT}.kdx)
    set(symbols -debug:portable -pdb:${pdb}
        COMMAND ${ORVA_DOTNET} ${ORVA_KDX_WRITER} ${A_OUTPUT} ${pdb} -o ${A_OUTPUT}.kdx)
    list(APPEND deps kdx_writer ${ORVA_KDX_WRITER})
  endif()
  orva_managed_output(${outputs})
  if(NOT ORVA_MANAGED_COPIED)
    add_custom_command(OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
      COMMAND ${ORVA_DOTNET} ${ORVA_CSC} ${ORVA_CSC_SERVER} -nologo -noconfig -nostdlib+ -deterministic+
              -runtimemetadataversion:v2.0.50727 -target:${A_TARGET} -out:${A_OUTPUT}
              ${refs} ${A_FLAGS} ${srcs} ${symbols}
      DEPENDS ${srcs} ${deps}
      COMMENT "C# ${A_OUTPUT}" VERBATIM)
  endif()
  add_custom_target(${name} ALL DEPENDS ${outputs})
  set_target_properties(${name} PROPERTIES ORVA_ASSEMBLY ${A_OUTPUT})
endfunction()

# orva_ilasm(<target> OUTPUT <file.dll|exe> SOURCE <file.il> [DLL]): deterministic, metadata
# version v2.0.50727 like the C# outputs.
function(orva_ilasm name)
  cmake_parse_arguments(A "DLL" "OUTPUT;SOURCE" "FLAGS;DEPENDS" ${ARGN})
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  set(kind -exe)
  if(A_DLL)
    set(kind -dll)
  endif()
  get_filename_component(outdir ${A_OUTPUT} DIRECTORY)
  orva_managed_output(${A_OUTPUT})
  if(NOT ORVA_MANAGED_COPIED)
    add_custom_command(OUTPUT ${A_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
      COMMAND ${ORVA_ILASM} -nologo -quiet -det -mdv=v2.0.50727 ${kind} ${A_FLAGS} -output=${A_OUTPUT} ${src}
      DEPENDS ${src} ${A_DEPENDS}
      COMMENT "IL ${A_OUTPUT}" VERBATIM)
  endif()
  add_custom_target(${name} ALL DEPENDS ${A_OUTPUT})
  set_target_properties(${name} PROPERTIES ORVA_ASSEMBLY ${A_OUTPUT})
endfunction()

# Programs that run on the SDK's own runtime (the corlib check, the metadata oracle): compiled by
# the same C# compiler against the SDK's reference assemblies, with a runtime configuration that
# names the shared framework. No restore, no network.
if(NOT ORVA_DOTNET_REF_DIR)
  get_filename_component(_dotnet_real ${ORVA_DOTNET} REALPATH)
  get_filename_component(_dotnet_root ${_dotnet_real} DIRECTORY)
  file(GLOB _refdirs LIST_DIRECTORIES true ${_dotnet_root}/packs/Microsoft.NETCore.App.Ref/*/ref/net*)
  list(SORT _refdirs COMPARE NATURAL ORDER DESCENDING)
  list(LENGTH _refdirs _n)
  if(_n EQUAL 0)
    message(FATAL_ERROR "the SDK's reference assemblies (packs/Microsoft.NETCore.App.Ref) were not found")
  endif()
  list(GET _refdirs 0 _refdir)
  set(ORVA_DOTNET_REF_DIR ${_refdir} CACHE PATH "reference assemblies of the SDK's shared framework")
endif()
file(GLOB ORVA_DOTNET_REFS ${ORVA_DOTNET_REF_DIR}/*.dll)
get_filename_component(_tfm ${ORVA_DOTNET_REF_DIR} NAME)
string(REGEX REPLACE "^net" "" _fxversion ${_tfm})

# orva_host_csharp(<target> OUTPUT <file.dll> SOURCES ... [REFS <dll> ...] [FLAGS ...]): a program for
# `dotnet <file.dll>`. REFS are libraries outside the shared framework; each is copied next to the
# program, where the host finds it. FLAGS go to the compiler.
function(orva_host_csharp name)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES;REFS;FLAGS" ${ARGN})
  set(refs)
  foreach(r ${ORVA_DOTNET_REFS} ${A_REFS})
    list(APPEND refs -r:${r})
  endforeach()
  get_filename_component(_hostdir ${A_OUTPUT} DIRECTORY)
  set(copies)
  set(copied)
  foreach(r ${A_REFS})
    get_filename_component(rname ${r} NAME)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${r} ${_hostdir}/${rname})
    list(APPEND copied ${_hostdir}/${rname})
  endforeach()
  set(srcs)
  foreach(s ${A_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  string(REGEX REPLACE "\\.dll$" ".runtimeconfig.json" config ${A_OUTPUT})
  file(WRITE ${config}.in
    "{ \"runtimeOptions\": { \"tfm\": \"${_tfm}\", \"rollForward\": \"LatestMajor\",\n"
    "    \"framework\": { \"name\": \"Microsoft.NETCore.App\", \"version\": \"${_fxversion}.0\" } } }\n")
  orva_managed_output(${A_OUTPUT} ${config} ${copied})
  if(NOT ORVA_MANAGED_COPIED)
    add_custom_command(OUTPUT ${A_OUTPUT} ${config} ${copied}
      COMMAND ${ORVA_DOTNET} ${ORVA_CSC} ${ORVA_CSC_SERVER} -nologo -noconfig -nostdlib+ -deterministic+ -target:exe
              -nowarn:1701,1702 -out:${A_OUTPUT} ${refs} ${A_FLAGS} ${srcs}
      COMMAND ${CMAKE_COMMAND} -E copy ${config}.in ${config}
      ${copies}
      DEPENDS ${srcs} ${A_REFS}
      COMMENT "C# (host) ${A_OUTPUT}" VERBATIM)
  endif()
  add_custom_target(${name} ALL DEPENDS ${A_OUTPUT} ${config} ${copied})
  set_target_properties(${name} PROPERTIES ORVA_ASSEMBLY ${A_OUTPUT})
endfunction()

# orva_jit_e2e(<name> SOURCES ... [DIFF] [WAITS_FOR <part> ...] [ENVIRONMENT ...]): a program of the
# JIT's end-to-end corpus, compiled against our core library and run by `orva`. A self-checking
# program passes when Main returns 100. A differential one (DIFF) is compiled a second time
# against the SDK's reference assemblies and run by `dotnet`; both outputs must be identical.
# A program that waits for a part of the runtime not built yet is registered disabled, with a
# label per part it waits for. Every such test carries the label jit-e2e.
# Each program also runs compiled with the C# compiler's optimisation on (jit-e2e.<name>.optimized),
# since shipped code reaches the JIT in that shape: fewer locals, dup and stack-carried values.
function(orva_jit_e2e name)
  cmake_parse_arguments(A "DIFF" "EXIT" "SOURCES;ENVIRONMENT;WAITS_FOR;ARGS;PROGRAM_ARGS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/jit-e2e)
  orva_csharp(jit_e2e_${name} OUTPUT ${out}/${name}.exe SOURCES ${A_SOURCES} CORLIB corlib TARGET exe
              FLAGS -nowarn:0162,0219)
  # Until the runtime's executable exists the programs can only be built, not run.
  if(TARGET orva)
    set(orva_exe $<TARGET_FILE:orva>)
  else()
    set(orva_exe orva)
  endif()
  set(args -DORVA=${orva_exe} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(A_ARGS)
    string(REPLACE ";" "\\;" orva_args "${A_ARGS}")
    list(APPEND args "-DORVA_ARGS=${orva_args}")
  endif()
  if(A_PROGRAM_ARGS)
    string(REPLACE ";" "\\;" program_args "${A_PROGRAM_ARGS}")
    list(APPEND args "-DPROGRAM_ARGS=${program_args}")
  endif()
  if(DEFINED A_EXIT)
    list(APPEND args -DEXIT=${A_EXIT})
  endif()
  if(A_DIFF)
    orva_host_csharp(jit_e2e_${name}_host OUTPUT ${out}/host/${name}.dll SOURCES ${A_SOURCES})
    list(APPEND args -DDOTNET=${ORVA_DOTNET} -DHOST_PROGRAM=${out}/host/${name}.dll)
  endif()
  orva_csharp(jit_e2e_optimized_${name} OUTPUT ${out}/optimized/${name}.exe SOURCES ${A_SOURCES}
              CORLIB corlib TARGET exe FLAGS -optimize+ -nowarn:0162,0219)
  add_test(NAME jit-e2e.${name} COMMAND ${CMAKE_COMMAND} -DPROGRAM=${out}/${name}.exe ${args}
           -P ${PROJECT_SOURCE_DIR}/cmake/jit-e2e.cmake)
  add_test(NAME jit-e2e.${name}.optimized COMMAND ${CMAKE_COMMAND} -DPROGRAM=${out}/optimized/${name}.exe ${args}
           -P ${PROJECT_SOURCE_DIR}/cmake/jit-e2e.cmake)
  set(labels jit-e2e)
  if(A_WAITS_FOR)
    string(REPLACE ";" ", " waits "${A_WAITS_FOR}")
    list(APPEND labels "waits: ${waits}")
  endif()
  # Numbers and dates follow the current culture on both sides: unless the test names a locale,
  # run in the C locale (the invariant culture), whatever the host's LANG.
  set(environment ${A_ENVIRONMENT})
  if(NOT "${environment}" MATCHES "(^|;)LC_ALL=")
    list(APPEND environment "LC_ALL=C")
  endif()
  foreach(t jit-e2e.${name} jit-e2e.${name}.optimized)
    # A hung program fails instead of holding the suite.
    set_tests_properties(${t} PROPERTIES LABELS "${labels}" TIMEOUT 300 ENVIRONMENT "${environment}")
    if(A_WAITS_FOR)
      set_tests_properties(${t} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
endfunction()

# The JIT's option matrix: the optimisations that runs of a program turn off one at a time.
set(ORVA_MATRIX_OPTS peephole branch cfold cmov shared sched intrins tailc fcmov leaf precomp abcrem
    ssapre exception ssa sse2 gsharedvt unsafe gshared)
# The local passes: propagation, dead code, alias analysis.
list(APPEND ORVA_MATRIX_OPTS consprop copyprop deadce alias-analysis)
# Dominators and loops, and linear scan.
list(APPEND ORVA_MATRIX_OPTS loop linears)

# orva_matrix_run(<test> <program> <options> <environment> <configurations> <waits> <labels>): one
# run of a self-checking program (it exits with 100) with an option set; a failure names the set.
# A run that belongs to configurations only is labelled jit-matrix instead of <labels>; one that
# waits for a part of the runtime is registered disabled.
function(orva_matrix_run name program opts env configs waits labels)
  set(args -DORVA=$<TARGET_FILE:orva> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=${program}
           "-DORVA_ARGS=${opts}" "-DENV_NAME=${env}")
  set(script ${PROJECT_SOURCE_DIR}/tests/managed/conformance/run.cmake)
  if(configs)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} ${args} -P ${script} CONFIGURATIONS ${configs})
    set(labels jit-matrix)
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} ${args} -P ${script})
  endif()
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(waits)
    list(APPEND labels "waits: ${waits}")
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

# orva_jit_matrix(<test> <program> LABELS ... [WAITS_FOR <what>]): runs of a self-checking program
# with the default options (<test>) and with every optimisation off (<test>.noopt), and, in the
# configuration "matrix" only, one per optimisation turned off in turn (<test>.no-<opt>) and one
# with the inliner's limit at zero (<test>.inlinelimit0):
#   ctest --test-dir build/debug -C matrix -L jit-matrix
function(orva_jit_matrix name program)
  cmake_parse_arguments(A "" "WAITS_FOR" "LABELS" ${ARGN})
  orva_matrix_run(${name} ${program} "" "" "" "${A_WAITS_FOR}" "${A_LABELS}")
  orva_matrix_run(${name}.noopt ${program} "-O=-all" "" "" "${A_WAITS_FOR}" "${A_LABELS}")
  foreach(o ${ORVA_MATRIX_OPTS})
    orva_matrix_run(${name}.no-${o} ${program} "-O=-${o}" "" matrix "${A_WAITS_FOR}" "")
  endforeach()
  orva_matrix_run(${name}.inlinelimit0 ${program} "" "ORVA_INLINELIMIT=0" matrix "${A_WAITS_FOR}" "")
endfunction()

# orva_trampoline_calls_test(<name> SOURCES ... SMALL <n> LARGE <n>): a program whose loop runs the
# given number of times reports the same number of trampoline calls for both counts.
function(orva_trampoline_calls_test name)
  cmake_parse_arguments(A "" "SMALL;LARGE" "SOURCES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/jit-e2e)
  orva_csharp(jit_e2e_${name} OUTPUT ${out}/${name}.exe SOURCES ${A_SOURCES} CORLIB corlib TARGET exe)
  add_test(NAME jit-e2e.${name}
           COMMAND ${CMAKE_COMMAND} -DORVA=$<TARGET_FILE:orva> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -DPROGRAM=${out}/${name}.exe -DSMALL=${A_SMALL} -DLARGE=${A_LARGE}
                   -P ${PROJECT_SOURCE_DIR}/cmake/same-trampoline-calls.cmake)
  set_tests_properties(jit-e2e.${name} PROPERTIES LABELS jit-e2e TIMEOUT 300)
endfunction()
