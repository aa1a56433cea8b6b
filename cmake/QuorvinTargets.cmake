# Helpers shared by every folder's CMakeLists.txt.
#
# The build tree stages the installed layout, so the application finds its helpers and resources
# the same way in the build tree and after installation:
#   stage/bin/Quorvin, stage/libexec/quorvin/<helper>, stage/share/quorvin/<resource>
set(QUORVIN_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(QUORVIN_STAGE_BIN ${QUORVIN_STAGE_DIR}/bin)
set(QUORVIN_STAGE_LIBEXEC ${QUORVIN_STAGE_DIR}/libexec/quorvin)
set(QUORVIN_STAGE_SHARE ${QUORVIN_STAGE_DIR}/share/quorvin)
file(MAKE_DIRECTORY ${QUORVIN_STAGE_BIN} ${QUORVIN_STAGE_LIBEXEC} ${QUORVIN_STAGE_SHARE})

set(QUORVIN_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

# Warnings (as errors) for a target of our own.
function(quorvin_warnings target)
  target_compile_options(${target} PRIVATE ${QUORVIN_WARNING_FLAGS})
  if(QUORVIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quorvin_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose headers are included as "<folder>/Header.h" relative to the repository.
function(quorvin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  quorvin_warnings(${name})
endfunction()

# quorvin_helper_program(name SOURCES ... [LIBS ...]): a program staged in libexec/quorvin.
function(quorvin_helper_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORVIN_STAGE_LIBEXEC})
  quorvin_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY QUORVIN_HELPER_PROGRAMS ${name})
endfunction()

# quorvin_program_folder(target folder): puts a test or benchmark program in <build>/<folder>. It
# finds the build tree, the stage and the checkout from its own location (tests/common/BuildTree.h),
# told only paths relative to it: a command line with an absolute path would differ in every clone
# and miss the compiler cache there.
function(quorvin_program_folder target folder)
  set(dir ${CMAKE_BINARY_DIR}/${folder})
  file(RELATIVE_PATH build_from_program ${dir} ${CMAKE_BINARY_DIR})
  file(RELATIVE_PATH source_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  target_compile_definitions(${target} PRIVATE
    QUORVIN_BUILD_FROM_PROGRAM="${build_from_program}" QUORVIN_SOURCE_FROM_BUILD="${source_from_build}")
endfunction()

# quorvin_program_path(target MACRO program): defines MACRO for target as the path of the built
# program relative to the build tree (quorvin::testing::builtProgram(MACRO) gives the whole path).
function(quorvin_program_path target macro program)
  target_compile_definitions(${target} PRIVATE
    ${macro}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>")
endfunction()

# quorvin_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [ENVIRONMENT ...])
# A GoogleTest program; each test case becomes one ctest test, discovered when ctest runs.
function(quorvin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  quorvin_program_folder(${name} tests)
  quorvin_warnings(${name})
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
endfunction()

# quorvin_benchmark(name SOURCES ... [LIBS ...]): a Google Benchmark program in bench/ (never a ctest test).
function(quorvin_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  quorvin_program_folder(${name} bench)
  quorvin_warnings(${name})
endfunction()

# quorvin_fuzz_target(name SOURCES ... CORPUS folder [LIBS ...] [INCLUDES ...])
# With clang: a libFuzzer program in fuzz/ (sources under test compiled in, so they carry the
# instrumentation). With any compiler: a program that replays the committed corpus through the same
# entry point, run by ctest as "<name>.replaysCorpus", so CI (and the sanitizer tree) checks it.
function(quorvin_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${ARG_INCLUDES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -g -O1)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/CorpusReplay.cpp)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR} ${ARG_INCLUDES})
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME ${name}.replaysCorpus COMMAND ${name}_replay ${ARG_CORPUS})
  set_tests_properties(${name}.replaysCorpus PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
