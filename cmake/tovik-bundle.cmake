# App bundles: the launcher executable, bundles of C# apps and the CTests that run them.

# tovik_add_launcher(<target> <sources...>): an executable holding the whole runtime, the platform
# stand-in and the app runtime. Their archives are linked whole so that every exported function
# is in the program for DllImport("__Internal"), not only those start-up reaches.
function(tovik_add_launcher name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${ORVA_RUNTIME_CXX_FLAGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE LINKER:--whole-archive $<TARGET_FILE:libtovik> $<TARGET_FILE:platform>
                      $<TARGET_FILE:metadata> LINKER:--no-whole-archive)
  target_link_libraries(${name} PRIVATE libtovik platform mini)
endfunction()

# tovik_add_bundle(<App> SOURCES <C# files> [REFERENCES <dll paths or targets>] [FILES <files>]
#                  [LAUNCHER <executable target>] [BINDING <tovik.dll path or target>]
#                  [DEFINES <C# symbols>])
# Compiles <App>.exe and assembles ${PROJECT_BINARY_DIR}/bundles/<App>.app/: the launcher copied
# as <App>, <App>.exe, mscorlib.dll, System.dll, the binding as tovik.dll and the extra files.
# The binding defaults to the target tovik_dll (binding/); a binding target's ORVA_BINDING_FILES
# are copied too. The target is bundle_<App>.
function(tovik_add_bundle app)
  cmake_parse_arguments(A "" "LAUNCHER;BINDING" "SOURCES;REFERENCES;FILES;DEFINES" ${ARGN})
  if(NOT A_LAUNCHER)
    set(A_LAUNCHER launcher)
  endif()
  if(NOT A_BINDING)
    set(A_BINDING tovik_dll)
  endif()
  # A binding target lists in ORVA_BINDING_FILES its tovik.dll and the files that lie beside it.
  set(binding_extra)
  if(TARGET ${A_BINDING})
    get_target_property(binding_file ${A_BINDING} ORVA_ASSEMBLY)
    get_target_property(binding_files ${A_BINDING} ORVA_BINDING_FILES)
    if(binding_files)
      set(binding_extra ${binding_files})
      list(REMOVE_ITEM binding_extra ${binding_file})
    endif()
    set(binding_deps ${A_BINDING} ${binding_file} ${binding_extra})
  else()
    set(binding_file ${A_BINDING})
    set(binding_deps ${A_BINDING})
  endif()
  set(dir ${PROJECT_BINARY_DIR}/bundles/${app}.app)
  set(flags)
  if(A_DEFINES)
    string(REPLACE ";" "," defs "${A_DEFINES}")
    set(flags FLAGS -define:${defs})
  endif()
  orva_csharp(bundle_exe_${app} OUTPUT ${dir}/${app}.exe SOURCES ${A_SOURCES} CORLIB corlib
              REFS system ${binding_file} ${A_REFERENCES} TARGET exe DEPENDS ${binding_deps} ${flags})
  get_target_property(corlib_file corlib ORVA_ASSEMBLY)
  get_target_property(system_file system ORVA_ASSEMBLY)
  set(copies)
  set(deps)
  foreach(f ${corlib_file} ${system_file} ${binding_extra} ${A_FILES})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${f} ${dir}/)
    list(APPEND deps ${f})
  endforeach()
  foreach(r ${A_REFERENCES})
    if(TARGET ${r})
      get_target_property(rf ${r} ORVA_ASSEMBLY)
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${rf} ${dir}/)
      list(APPEND deps ${r} ${rf})
    elseif(NOT r MATCHES "/(mscorlib|System)\\.dll$")
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${r} ${dir}/)
      list(APPEND deps ${r})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${dir}/.bundle-stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${A_LAUNCHER}> ${dir}/${app}
    COMMAND ${CMAKE_COMMAND} -E copy ${binding_file} ${dir}/tovik.dll
    ${copies}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/.bundle-stamp
    DEPENDS ${A_LAUNCHER} $<TARGET_FILE:${A_LAUNCHER}> ${binding_deps} corlib system ${corlib_file} ${system_file} ${deps}
    COMMENT "bundle ${app}.app" VERBATIM)
  add_custom_target(bundle_${app} ALL DEPENDS ${dir}/.bundle-stamp bundle_exe_${app})
  set_target_properties(bundle_${app} PROPERTIES TOVIK_BUNDLE_DIR ${dir})
endfunction()

# tovik_bundle_test(NAME <test> BUNDLE <App> [ARGS <words>...] [ENV <NAME=VALUE>...]
#                   [EXIT <status or signal name>] [STDOUT <regex>] [STDERR <regex>]
#                   [LAYOUT <step>...] [TIMEOUT <s>] [LABELS ...])
# Runs the bundle's executable under the emulator through tests/launcher/run_bundle.py, which
# copies the bundle into a temporary folder of its own first (tests may change it, and run in
# parallel; LAYOUT steps change the copy, see the script), and checks the exit status, standard output and standard error (regular expressions
# matched against the whole text).
function(tovik_bundle_test)
  cmake_parse_arguments(A "" "NAME;BUNDLE;EXIT;STDOUT;STDERR;TIMEOUT" "ARGS;ENV;LAYOUT;LABELS" ${ARGN})
  set(cmd ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/launcher/run_bundle.py
      --emulator ${CMAKE_CROSSCOMPILING_EMULATOR} --bundle ${PROJECT_BINARY_DIR}/bundles/${A_BUNDLE}.app
      --name ${A_BUNDLE})
  if(DEFINED A_EXIT)
    list(APPEND cmd --exit ${A_EXIT})
  endif()
  if(DEFINED A_STDOUT)
    list(APPEND cmd --stdout ${A_STDOUT})
  endif()
  if(DEFINED A_STDERR)
    list(APPEND cmd --stderr ${A_STDERR})
  endif()
  foreach(l ${A_LAYOUT})
    list(APPEND cmd --layout ${l})
  endforeach()
  foreach(e ${A_ENV})
    list(APPEND cmd --env ${e})
  endforeach()
  list(APPEND cmd --)
  add_test(NAME ${A_NAME} COMMAND ${cmd} ${A_ARGS})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(labels launcher ${A_LABELS})
  set_tests_properties(${A_NAME} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}")
endfunction()
