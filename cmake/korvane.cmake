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

# korvane_tests(DIR dir LIBS lib...)
# One GoogleTest executable per *_test.cpp file in DIR, registered with CTest.
function(korvane_tests)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${ARG_DIR}/support/*.cpp")
  if(support)
    add_library(korvane_test_support STATIC ${support})
    target_include_directories(korvane_test_support PUBLIC
      "${PROJECT_SOURCE_DIR}/${ARG_DIR}" "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(korvane_test_support PUBLIC ${ARG_LIBS} GTest::gtest)
    korvane_test_code(korvane_test_support)
    set(support_lib korvane_test_support)
  endif()
  set(pch_owner "")
  foreach(test IN LISTS tests)
    get_filename_component(name ${test} NAME_WE)
    add_executable(${name} ${test})
    korvane_test_code(${name})
    # The test framework's and the standard headers, compiled once for all tests.
    if(pch_owner)
      target_precompile_headers(${name} REUSE_FROM ${pch_owner})
    else()
      target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono>
        <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <sstream> <string> <thread>
        <vector>)
      set(pch_owner ${name})
    endif()
    # What ccache needs to cache a file built over a precompiled header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -fpch-preprocess)
    else()
      target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/${ARG_DIR}")
    target_link_libraries(${name} PRIVATE ${support_lib} ${ARG_LIBS} GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
      KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    korvane_add_gtest(${name})
  endforeach()
endfunction()

# korvane_add_gtest(target)
# Registers a GoogleTest executable with CTest: one test per case, or with
# KORVANE_TEST_PROCESS_PER_EXECUTABLE one test running all its cases in one
# process, which saves a process start per case (costly under the sanitizers).
# Then the cases' results land in gtest/TARGET.json, which dev/test counts.
function(korvane_add_gtest target)
  if(KORVANE_TEST_PROCESS_PER_EXECUTABLE)
    add_test(NAME ${target} COMMAND ${target} "--gtest_output=json:${PROJECT_BINARY_DIR}/gtest/${target}.json"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    set_tests_properties(${target} PROPERTIES TIMEOUT 600)
    # The longest executables (seconds under the sanitizers) start first, so that
    # none runs alone at the end of a parallel run; ctest orders the others by
    # their timings in earlier runs.
    set(costs xpath_limits_test=80 store_conformance_test=35 sqlite_store_test=33 xpath_test=27
      cli_repo_commands_test=27 verify_test=23)
    list(FILTER costs INCLUDE REGEX "^${target}=")
    if(costs)
      string(REPLACE "${target}=" "" cost "${costs}")
      set_tests_properties(${target} PROPERTIES COST ${cost})
    endif()
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTIES TIMEOUT 120)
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
