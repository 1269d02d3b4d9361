# Common flags and helpers for every native target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

set(ORVA_COMMON_FLAGS -m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_GNU_SOURCE
    -fno-strict-aliasing -fno-omit-frame-pointer -Wall -Wextra)
add_compile_options(${ORVA_COMMON_FLAGS})
add_link_options(-m32 -no-pie -rdynamic)

if(ORVA_ASAN)
  add_compile_options(-fsanitize=address)
  add_link_options(-fsanitize=address)
  add_compile_definitions(ORVA_ASAN=1)
endif()

# The IR verifier after every pass is a check for the JIT's own developers: debug builds run it
# unless ORVA_IR_VERIFY=0, other builds (the shipped ones, the benchmarks') only with ORVA_IR_VERIFY=1.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(ORVA_IR_VERIFY_DEFAULT=0)
endif()

find_package(Threads REQUIRED)

# Runtime code: no exceptions, no RTTI.
set(ORVA_RUNTIME_CXX_FLAGS $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)

# One static library per subsystem folder, made of the folder's sources and those of the
# subfolders named in FOLDERS (a large subsystem split for its readers, still one target). A
# folder without sources yet is an interface library so that dependants can name it already.
function(orva_add_library name)
  cmake_parse_arguments(A "" "" "DEPS;FOLDERS" ${ARGN})
  set(globs)
  foreach(dir ${CMAKE_CURRENT_SOURCE_DIR} ${A_FOLDERS})
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND globs ${dir}/*.c ${dir}/*.cpp ${dir}/*.S)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${ORVA_RUNTIME_CXX_FLAGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  endif()
endfunction()

# Offsets and sizes of the records the runtime shares with the class library, generated from
# corlib/LAYOUTS.md into a directory every native target includes. Generated while configuring so
# that the header exists before any compile; an edit of the table re-runs the configuration.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORVA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(_layout_inputs ${PROJECT_SOURCE_DIR}/corlib/LAYOUTS.md ${PROJECT_SOURCE_DIR}/scripts/gen-corlib-layouts.py)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_layout_inputs})
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen-corlib-layouts.py
          ${PROJECT_SOURCE_DIR}/corlib/LAYOUTS.md ${ORVA_GENERATED_DIR}
  RESULT_VARIABLE _layout_rc)
if(NOT _layout_rc EQUAL 0)
  message(FATAL_ERROR "corlib/LAYOUTS.md could not be turned into corlib-layouts.h")
endif()
include_directories(${ORVA_GENERATED_DIR})
