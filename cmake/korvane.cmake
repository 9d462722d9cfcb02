# korvane_library(NAME [FILE_BY_FILE] DIRS dir... LIBS lib...)
# A static library of every .cpp directly inside the given directories, compiled
# in batches unless FILE_BY_FILE. A directory with no sources yet yields an
# INTERFACE library so dependants still link.
function(korvane_library name)
  cmake_parse_arguments(ARG "FILE_BY_FILE" "" "DIRS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    if(NOT ARG_FILE_BY_FILE)
      korvane_unity(${name})
    endif()
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# korvane_unity(target)
# Compiles the target's sources in batches (KORVANE_UNITY): the headers they share
# are read and their templates instantiated once per batch, not once per file.
function(korvane_unity target)
  if(KORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A batch includes each file, so g++ takes every class of a file for a
    # header's and warns where one holds a type of the file's anonymous
    # namespace; and inlining across a batch's files brings out more of g++ 12's
    # false "maybe-uninitialized" on std::expected moves.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()

# korvane_test_code(target...)
# Test code is built without optimisation: it runs briefly, compiles in about half
# the time, and the libraries it exercises keep their own optimisation.
function(korvane_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -O0)
  endforeach()
endfunction()

# korvane_tests(DIR dir [ALONE file...] LIBS lib...)
# One GoogleTest executable, korvane_tests, of every *_test.cpp file in DIR. Its
# files compile in batches like the libraries'; each file keeps its names in
# `namespace { namespace KORVANE_TEST_FILE {`, a name of its own in a batch, so
# that no file's helper takes another's call. The ALONE files (say, one that
# replaces the global operator new) are executables of their own, named after
# the file.
function(korvane_tests)
  cmake_parse_arguments(ARG "" "DIR" "ALONE;LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp")
  list(TRANSFORM ARG_ALONE PREPEND "${PROJECT_SOURCE_DIR}/${ARG_DIR}/")
  list(REMOVE_ITEM tests ${ARG_ALONE})
  file(GLOB support CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${ARG_DIR}/support/*.cpp")
  if(support)
    add_library(korvane_test_support STATIC ${support})
    target_include_directories(korvane_test_support PUBLIC
      "${PROJECT_SOURCE_DIR}/${ARG_DIR}" "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(korvane_test_support PUBLIC ${ARG_LIBS} GTest::gtest)
    korvane_test_code(korvane_test_support)
    set(support_lib korvane_test_support)
  endif()
  korvane_test_executable(korvane_tests SOURCES ${tests} LIBS ${support_lib} ${ARG_LIBS})
  # The test framework's and the standard headers, compiled once for all tests.
  target_precompile_headers(korvane_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono>
    <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <sstream> <string> <thread>
    <vector>)
  if(KORVANE_UNITY)
    korvane_unity(korvane_tests)
    set_target_properties(korvane_tests PROPERTIES UNITY_BUILD_UNIQUE_ID KORVANE_TEST_FILE)
  else()
    target_compile_definitions(korvane_tests PRIVATE KORVANE_TEST_FILE=)
  endif()
  korvane_add_gtest(korvane_tests SHARDS 16)
  foreach(test IN LISTS ARG_ALONE)
    get_filename_component(name ${test} NAME_WE)
    korvane_test_executable(${name} SOURCES ${test} LIBS ${support_lib} ${ARG_LIBS})
    target_precompile_headers(${name} REUSE_FROM korvane_tests)
    korvane_add_gtest(${name})
  endforeach()
endfunction()

# korvane_test_executable(NAME SOURCES file... LIBS lib...)
# A GoogleTest executable of test code. The test support library brings the
# include directory of the tests.
function(korvane_test_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  korvane_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # What ccache needs to cache a file built over a precompiled header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fpch-preprocess)
  else()
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# korvane_add_gtest(target [SHARDS n])
# Registers a GoogleTest executable with CTest: one test per case, or with
# KORVANE_TEST_PROCESS_PER_EXECUTABLE one test running all its cases in one
# process (in `n` shards, run side by side), which saves a process start per
# case (costly under the sanitizers). Then the cases' results land in
# gtest/TARGET[.SHARD].json, which dev/test counts.
function(korvane_add_gtest target)
  cmake_parse_arguments(ARG "" "SHARDS" "" ${ARGN})
  if(NOT KORVANE_TEST_PROCESS_PER_EXECUTABLE)
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTIES TIMEOUT 120)
  elseif(ARG_SHARDS)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}.${shard}
        COMMAND ${target} "--gtest_output=json:${PROJECT_BINARY_DIR}/gtest/${target}.${shard}.json"
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
      set_tests_properties(${target}.${shard} PROPERTIES TIMEOUT 600
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${target} "--gtest_output=json:${PROJECT_BINARY_DIR}/gtest/${target}.json"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    set_tests_properties(${target} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# korvane_embed(TARGET target NAMESPACE ns FUNCTION fn FILES file...)
# Builds the files' bytes into `target` as `std::span<const korvane::cli::EmbeddedFile> ns::fn()`,
# in the order given; the source is regenerated whenever one of the files changes.
function(korvane_embed)
  cmake_parse_arguments(ARG "" "TARGET;NAMESPACE;FUNCTION" "FILES" ${ARGN})
  set(out "${PROJECT_BINARY_DIR}/generated/${ARG_FUNCTION}.cpp")
  list(TRANSFORM ARG_FILES PREPEND "${PROJECT_SOURCE_DIR}/")
  string(REPLACE ";" "|" files_arg "${ARG_FILES}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${out}" "-DNAMESPACE=${ARG_NAMESPACE}"
            "-DFUNCTION=${ARG_FUNCTION}" "-DFILES=${files_arg}"
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    DEPENDS ${ARG_FILES} "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    COMMENT "Embedding ${ARG_FUNCTION}" VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${out}")
  # Every generated file names its arrays alike: each is compiled on its own.
  set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
